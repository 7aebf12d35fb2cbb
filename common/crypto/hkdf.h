#pragma once
// HKDF-Extract (RFC 5869): the pseudorandom key that HKDF-Expand, or TLS
// 1.3's HkdfExpandLabel (tls13_keys.h), then expands into several keys.

#include "common/crypto/bytes.h"
#include "common/crypto/hash.h"
#include "common/error.h"

namespace orlix::crypto {

// The pseudorandom key of `ikm` under `salt` (DigestSize(d) bytes).
Result<Bytes> HkdfExtract(Digest d, ByteView salt, ByteView ikm);

}  // namespace orlix::crypto
