include(GoogleTest)

add_executable(sumwalk_tests
  Util/file_test.cc
  Util/progress_test.cc
  digest/md5_test.cc
  platform/columns_test.cc
  platform/disk_test.cc
  platform/flags_test.cc
  platform/wtf8_test.cc
)
if(WIN32)
  target_sources(sumwalk_tests PRIVATE platform/path-win32_test.cc)
endif()
target_link_libraries(sumwalk_tests PRIVATE sumwalk_core GTest::gtest GTest::gtest_main)
sumwalk_warnings(sumwalk_tests)

if(OpenSSL_FOUND)
  target_sources(sumwalk_tests PRIVATE digest/md5_openssl_test.cc)
  target_link_libraries(sumwalk_tests PRIVATE OpenSSL::Crypto)
elseif(NOT CMAKE_CROSSCOMPILING)
  message(WARNING "OpenSSL not found: MD5 is not cross-checked against libcrypto (libssl-dev)")
endif()

# At test time: under Wine the first start is slow, and the binary needs the emulator.
gtest_discover_tests(sumwalk_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300)

# End to end: the built tool on real trees. Runs on the build machine, also when the tool
# itself is a Windows build (then through the emulator).
if(NOT CMAKE_CROSSCOMPILING)
  # Faults that only an interposed C library can make: files changing under a read, slow
  # syncs, directories swapped at chosen moments.
  add_library(sumwalk_shim MODULE tests/shim.cc)
  target_link_libraries(sumwalk_shim PRIVATE ${CMAKE_DL_LIBS})
  sumwalk_warnings(sumwalk_shim)

  add_executable(sumwalk_e2e tests/e2e_test.cc)
  target_link_libraries(sumwalk_e2e PRIVATE GTest::gtest)
  sumwalk_warnings(sumwalk_e2e)
  add_dependencies(sumwalk_e2e sumwalk_shim)
  set(golden --golden=${CMAKE_CURRENT_SOURCE_DIR}/tests/golden)
  add_test(NAME e2e COMMAND sumwalk_e2e --sumwalk=$<TARGET_FILE:sumwalk> ${golden}
                            --shim=$<TARGET_FILE:sumwalk_shim>)

  # The same cases again, each run starting with the tree out of the page cache.
  add_test(NAME e2e-cold COMMAND sumwalk_e2e --sumwalk=$<TARGET_FILE:sumwalk> ${golden}
                                 --shim=$<TARGET_FILE:sumwalk_shim> --cold)

  # The same cases against the Windows build, run through Wine.
  set(SUMWALK_WINDOWS_EXE "" CACHE FILEPATH "A cross-built sumwalk.exe to test under Wine")
  if(SUMWALK_WINDOWS_EXE)
    add_test(NAME e2e-windows COMMAND sumwalk_e2e --sumwalk=${SUMWALK_WINDOWS_EXE}
             --emulator=${CMAKE_CURRENT_SOURCE_DIR}/tests/wine-run --separator=\\ --windows
             ${golden} --shim=$<TARGET_FILE:sumwalk_shim>)
    set_tests_properties(e2e-windows PROPERTIES TIMEOUT 1200)
  endif()
endif()
