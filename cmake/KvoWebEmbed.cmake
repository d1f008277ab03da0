# kvo_embed_web(<var>): sets <var> to a generated C++ source that defines
# kvo::web::page_files() over the page in web/, built and
# brotli-compressed at build time. A development build embeds nothing: the
# page then comes from the dev server.
function(kvo_embed_web out_var)
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/embedded_web.cpp")
  if(KVO_DEV_SERVER)
    file(WRITE "${gen}" "#include \"kvo/config/embedded_files.hpp\"
namespace kvo::web {
std::span<const config::EmbeddedFile> page_files() noexcept { return {}; }
}  // namespace kvo::web
")
    set(${out_var} "${gen}" PARENT_SCOPE)
    return()
  endif()
  find_program(KVO_NPM npm REQUIRED)
  find_program(KVO_BROTLI brotli REQUIRED)
  set(web "${PROJECT_SOURCE_DIR}/web")
  file(GLOB_RECURSE web_inputs CONFIGURE_DEPENDS
    "${web}/src/*" "${web}/public/*")
  list(APPEND web_inputs "${web}/index.html" "${web}/package.json" "${web}/package-lock.json")
  foreach(f vite.config.ts tsconfig.json tsconfig.app.json tsconfig.node.json)
    if(EXISTS "${web}/${f}")
      list(APPEND web_inputs "${web}/${f}")
    endif()
  endforeach()
  # The script rewrites the source only when it changed; the stamp satisfies
  # the rule, and Ninja's restat on the byproduct spares the recompilation.
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/web/build.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${gen}"
    COMMAND "${CMAKE_COMMAND}" -DWEB_DIR=${web} -DOUT_DIR=${CMAKE_CURRENT_BINARY_DIR}/web
            -DOUTPUT=${gen} -DNPM=${KVO_NPM} -DBROTLI=${KVO_BROTLI}
            -P "${PROJECT_SOURCE_DIR}/cmake/build_web.cmake"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${web_inputs} "${PROJECT_SOURCE_DIR}/cmake/build_web.cmake"
    COMMENT "Building the page and embedding it"
    VERBATIM)
  set(${out_var} "${gen}" "${stamp}" PARENT_SCOPE)
endfunction()
