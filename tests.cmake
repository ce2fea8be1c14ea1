include(GoogleTest)

add_executable(sumwalk_tests
  Util/file_test.cc
  platform/flags_test.cc
  platform/md5_test.cc
)
target_link_libraries(sumwalk_tests PRIVATE sumwalk_core GTest::gtest GTest::gtest_main)

find_package(OpenSSL QUIET COMPONENTS Crypto)
if(OpenSSL_FOUND)
  target_sources(sumwalk_tests PRIVATE platform/md5_openssl_test.cc)
  target_link_libraries(sumwalk_tests PRIVATE OpenSSL::Crypto)
endif()

gtest_discover_tests(sumwalk_tests)
