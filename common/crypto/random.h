#pragma once
// The system's cryptographic random source.

#include "common/crypto/bytes.h"
#include "common/error.h"

namespace orlix::crypto {

Result<void> RandomFill(std::span<uint8_t> out);
Result<Bytes> RandomBytes(size_t n);

}  // namespace orlix::crypto
