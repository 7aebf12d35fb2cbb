#pragma once
// HKDF (RFC 5869) in its two halves, for protocols that extract once and then
// expand several keys from the same pseudorandom key.

#include "common/crypto/bytes.h"
#include "common/crypto/hash.h"
#include "common/error.h"

namespace orlix::crypto {

// The pseudorandom key of `ikm` under `salt` (DigestSize(d) bytes).
Result<Bytes> HkdfExtract(Digest d, ByteView salt, ByteView ikm);
// `length` bytes of output keying material from `prk` for `info`.
Result<Bytes> HkdfExpand(Digest d, ByteView prk, ByteView info, size_t length);

}  // namespace orlix::crypto
