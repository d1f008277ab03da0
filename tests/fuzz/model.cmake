# fuzz_model (with -DKVO_FUZZ_MODEL=ON): reading a model file and placing its meshes, as a cover of a
# 3D asset starts (clang libFuzzer). The first byte picks the format.
# Seeds: tests/fuzz/seeds/fuzz_model (a box in each text format, a binary
# STL and a PLY, each behind its format byte).
if(KVO_BUILD_FUZZ)
  add_executable(fuzz_model ${CMAKE_CURRENT_LIST_DIR}/fuzz_model.cpp)
  target_link_libraries(fuzz_model PRIVATE kvo_render3d)
  target_link_options(fuzz_model PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_model PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fuzz)
endif()
