# The shared sign-in's end-to-end rows use the sign-in tests' helpers.
if(TARGET e2e_test)
  target_sources(e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/signin/signin_support.cpp)
endif()
