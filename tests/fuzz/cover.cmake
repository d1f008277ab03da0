# fuzz_cover: the cover import's decode-and-convert path (clang libFuzzer).
# Seeds: tests/fuzz/seeds/fuzz_cover (tiny PNG, JPEG and WebP files, and two
# PNG strips longer than the 768-pixel box, shrunk row by row).
if(KVO_BUILD_FUZZ)
  add_executable(fuzz_cover ${CMAKE_CURRENT_LIST_DIR}/fuzz_cover.cpp)
  target_link_libraries(fuzz_cover PRIVATE kvo_codec)
  target_link_options(fuzz_cover PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_cover PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fuzz)
endif()
