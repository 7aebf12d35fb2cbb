/*
 * Fills buffers from OpenSSL's random generator and passes a failure on to the caller as an error.
 */
#include "common/crypto/random.h"

#include <openssl/rand.h>

#include <climits>

namespace orlix::crypto {

Result<void> RandomFill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes its count as an int, so a larger buffer is filled in several calls.
    int n = static_cast<int>(std::min<size_t>(out.size() - done, INT_MAX));
    if (RAND_bytes(out.data() + done, n) != 1) return Fail("random: the system source failed");
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<Bytes> RandomBytes(size_t n) {
  Bytes b(n);
  if (auto r = RandomFill(b); !r) return Fail(r.error());
  return b;
}

}  // namespace orlix::crypto
