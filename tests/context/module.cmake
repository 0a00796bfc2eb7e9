target_compile_definitions(context_test PRIVATE VELTO_ASSETS_DIR="${CMAKE_SOURCE_DIR}/assets")
