# The embedded assets: the four files below, each compressed with Brotli at build time and
# compiled in as byte arrays, and the 16 x 16 window icon derived from the mark.
find_program(VELTO_BROTLI brotli REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(velto_asset_dir ${VELTO_GENERATED_DIR}/assets)
file(MAKE_DIRECTORY ${velto_asset_dir})

set(velto_asset_args)
set(velto_asset_streams)
foreach(name index.html icon.png vazirmatn.woff2 splash.html)
  set(stream ${velto_asset_dir}/${name}.br)
  add_custom_command(OUTPUT ${stream}
    COMMAND ${VELTO_BROTLI} --force --no-copy-stat --best --output=${stream}
            ${CMAKE_SOURCE_DIR}/assets/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/assets/${name}
    COMMENT "Compressing assets/${name}"
    VERBATIM)
  list(APPEND velto_asset_streams ${stream})
  list(APPEND velto_asset_args /${name}=${stream})
endforeach()

add_custom_command(OUTPUT ${velto_asset_dir}/asset_table.cpp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/assets/embed_assets.py
          ${velto_asset_dir}/asset_table.cpp ${velto_asset_args}
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/embed_assets.py ${velto_asset_streams}
  VERBATIM)

add_custom_command(OUTPUT ${velto_asset_dir}/window_icon.cpp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/assets/window_icon.py
          ${CMAKE_SOURCE_DIR}/assets/icon.png ${velto_asset_dir}/window_icon.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/window_icon.py ${CMAKE_SOURCE_DIR}/assets/icon.png
  VERBATIM)

target_sources(velto PRIVATE ${velto_asset_dir}/asset_table.cpp ${velto_asset_dir}/window_icon.cpp)
