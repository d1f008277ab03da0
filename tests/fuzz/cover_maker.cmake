# fuzz_cover_maker: the cover maker's work in process, on any bytes taken
# as a picture, a PDF or a sound's tags (clang libFuzzer). Seeds:
# tests/fuzz/seeds/fuzz_cover_maker (a tiny GIF, BMP and TIFF, a one-page
# PDF and an MP3 tag with a picture, each behind its kind byte).
if(KVO_BUILD_FUZZ)
  add_executable(fuzz_cover_maker ${CMAKE_CURRENT_LIST_DIR}/fuzz_cover_maker.cpp)
  target_include_directories(fuzz_cover_maker PRIVATE ${PROJECT_SOURCE_DIR}/src/covers/src)
  target_link_libraries(fuzz_cover_maker PRIVATE kvo_cover_maker_core)
  target_link_options(fuzz_cover_maker PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_cover_maker PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fuzz)
endif()
