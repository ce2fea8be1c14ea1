// Differential check against OpenSSL's MD5.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "digest/md5.h"

namespace digest {
namespace {

std::string OpenSslHex(const std::vector<std::byte>& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr), 1);
  Md5Digest digest{};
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
  std::mt19937 rng(20261215);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (std::size_t n = 32768 - 130; n <= 32768 + 130; ++n) sizes.push_back(n);
  for (std::size_t n : sizes) {
    std::vector<std::byte> data(n);
    for (std::byte& b : data) b = std::byte(rng());
    ASSERT_EQ(OurHex(data), OpenSslHex(data)) << n << " bytes";
  }
}

}  // namespace
}  // namespace digest
