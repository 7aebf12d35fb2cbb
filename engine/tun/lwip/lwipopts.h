#pragma once
// lwIP as the engine's userspace TCP/IP stack behind the TUN device: no OS
// layer (one thread drives it), raw callback API only, IPv4 and IPv6 on one
// point-to-point interface without link layer, heap-backed memory so that the
// number of flows is bounded by the host rather than by fixed pools.

#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_SOCKET 0
#define LWIP_NETCONN 0
#define LWIP_ALTCP 0
#define LWIP_CALLBACK_API 1

#define MEM_LIBC_MALLOC 1
// Packet buffers of 64 KiB come and go at the rate of the link: they are kept
// for reuse instead of going back to the C library, which would hand their
// pages back to the system and fault them in again.
#define mem_clib_malloc orlix_lwip_malloc
#define mem_clib_calloc orlix_lwip_calloc
#define mem_clib_free orlix_lwip_free
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 8

#define LWIP_SINGLE_NETIF 1
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_HAVE_LOOPIF 0
#define LWIP_ARP 0
#define LWIP_ETHERNET 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0
#define LWIP_RAW 0
#define LWIP_STATS 0

#define LWIP_IPV4 1
#define IP_FORWARD 0
#define IP_REASSEMBLY 1
#define IP_FRAG 1
#define LWIP_ICMP 1

#define LWIP_IPV6 1
#define LWIP_IPV6_SCOPES 0
#define LWIP_IPV6_MLD 0
#define LWIP_IPV6_AUTOCONFIG 0
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 0
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 0
#define LWIP_IPV6_FORWARD 0
#define LWIP_IPV6_REASS 1
#define LWIP_IPV6_FRAG 1
#define IPV6_FRAG_COPYHEADER 1  // 64-bit pointers do not fit the fragment header
#define LWIP_ICMP6 1
#define LWIP_ND6_QUEUEING 0

#define LWIP_UDP 1
#define LWIP_TCP 1
#define TCP_MSS 1460
// The receive window is the back-pressure towards the application: data the
// engine has not relayed yet stays within it. The system sends segments of up
// to half the largest window seen, so it holds several 64 KiB segments.
#define LWIP_WND_SCALE 1
#define TCP_RCV_SCALE 4
#define TCP_WND (512 * 1024)
// The relay reopens the window as it reads; an update for every read would be
// one more packet for the system to take in per read.
#define TCP_WND_UPDATE_THRESHOLD (TCP_WND / 2)
#define TCP_SND_BUF (128 * 1024)
#define TCP_SND_QUEUELEN ((4 * TCP_SND_BUF + TCP_MSS - 1) / TCP_MSS)
#define TCP_SNDLOWAT (32 * 1024)
#define TCP_OVERSIZE TCP_MSS
#define TCP_QUEUE_OOSEQ 1
#define TCP_LISTEN_BACKLOG 0
#define LWIP_TCP_TIMESTAMPS 0
#define LWIP_TCP_KEEPALIVE 0
// Checksums are made as a segment goes out, and only for a device that
// does not take them from the system (NetStack's large segments).
#define LWIP_CHECKSUM_CTRL_PER_NETIF 1
#define LWIP_CHECKSUM_ON_COPY 0
#define LWIP_NETIF_TX_SINGLE_PBUF 1

// Every packet comes from the local system, which leaves the checksums of what
// it offloads unfilled: nothing on this link is worth checking.
#define CHECKSUM_CHECK_IP 0
#define CHECKSUM_CHECK_UDP 0
#define CHECKSUM_CHECK_TCP 0
#define CHECKSUM_CHECK_ICMP 0
#define CHECKSUM_CHECK_ICMP6 0
