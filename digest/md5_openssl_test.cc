// Differential check against OpenSSL's MD5.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "digest/md5.h"
#include "digest/md5_test_inputs.h"

namespace digest {
namespace {

std::string OpenSslHex(const std::vector<std::byte>& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr), 1);
  Md5Digest digest{};
  // out has room for OpenSSL's longest digest, and MD5 fills its first 16 bytes. ToHex then
  // renders both sides alike, so the strings differ only where the digests do.
  std::copy(out, out + 16, digest.begin());
  const Md5Hex hex = ToHex(digest);
  return std::string(hex.begin(), hex.end());
}

std::string OurHex(const std::vector<std::byte>& data) {
  Md5 md5;
  md5.Update(data);
  const Md5Hex hex = ToHex(md5.Final());
  return std::string(hex.begin(), hex.end());
}

TEST(Md5, MatchesOpenSslOnRandomInputs) {
  // The fixed seed gives the same bytes on every run, so a length that fails will fail again.
  std::mt19937 rng(20261215);
  for (std::size_t n : DifferentialLengths()) {
    const std::vector<std::byte> data = RandomBytes(n, rng);
    ASSERT_EQ(OurHex(data), OpenSslHex(data)) << n << " bytes";
  }
}

}  // namespace
}  // namespace digest
