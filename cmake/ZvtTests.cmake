# Every tests/<subsystem>/<name>_test.cpp is one test executable; its cases are registered with CTest
# one by one. Files named *_mt_test.cpp exercise threads and are what the thread-sanitizer build runs.
set(ZVT_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# GoogleTest stays a static archive whatever BUILD_SHARED_LIBS says for the library.
set(zvt_saved_shared ${BUILD_SHARED_LIBS})
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${ZVT_GTEST_SRC} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set(BUILD_SHARED_LIBS ${zvt_saved_shared})
# GCC 12 misreads a string copy inside gtest.cc at -O3 (-Wrestrict); not our code.
target_compile_options(gtest PRIVATE -Wno-restrict)
include(GoogleTest)

file(GLOB ZVT_TEST_SUPPORT_SRCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
add_library(zvt_test_support STATIC ${ZVT_TEST_SUPPORT_SRCS})
target_include_directories(zvt_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/include
                                                   ${PROJECT_SOURCE_DIR})
target_link_libraries(zvt_test_support PUBLIC zvt_all GTest::gtest GTest::gmock)
# The photo fixture decodes its photograph with the header-only stb_image (libstb-dev); the header
# holds no target code, so the host's copy serves the cross build too.
find_path(ZVT_STB_INCLUDE stb_image.h PATHS /usr/include/stb NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZVT_STB_INCLUDE)
  message(FATAL_ERROR "stb_image.h not found: install libstb-dev (scripts/setup-deps does)")
endif()
target_include_directories(zvt_test_support SYSTEM PRIVATE ${ZVT_STB_INCLUDE})
target_compile_definitions(zvt_test_support PRIVATE ZVT_TEST_CACHE_DIR="${PROJECT_BINARY_DIR}/test_cache")

if(ZVT_ONLY_MT_TESTS)
  set(pattern "*_mt_test.cpp")
else()
  set(pattern "*_test.cpp")
endif()
file(GLOB_RECURSE ZVT_TEST_SRCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${pattern})
# tests/support is shared code; tests/fuzz holds fuzz targets, which are not GoogleTest programs.
list(FILTER ZVT_TEST_SRCS EXCLUDE REGEX "/tests/(support|fuzz)/")
set(ZVT_STITCH_FAKED_SYMBOLS
    YRN_SAMStitchAlignOneRun YRN_GAT_ProjectOneImg DRML_ProjectionBuilt YRN_SAMSetRelations
    YRN_SBMStitchBlendRun HVX_InitialFaceEngine HVX_StillImageFaceDetection HVX_UninitialFaceEngine
    fot_create fot_release fot_search MMemAlloc_EX MMemFree_EX YRN_MThreadCreate YRN_MEventCreate)
foreach(src IN LISTS ZVT_TEST_SRCS)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${src})
  string(REGEX REPLACE "\\.cpp$" "" name ${rel})
  string(REPLACE "/" "_" name ${name})
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE zvt_test_support)
  # Tests named *_fakes_test link the recording fakes of tests/support/stitch_fakes.cpp in front of
  # the library's later stages, face engines and pool allocation.
  if(name MATCHES "_fakes(_mt)?_test$")
    foreach(sym IN LISTS ZVT_STITCH_FAKED_SYMBOLS)
      target_link_options(${name} PRIVATE -Wl,--wrap=${sym})
    endforeach()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 600)
  # *_matchfake_test.cpp puts its own pairwise match and face detection in front of the library's.
  if(name MATCHES "_matchfake_test$")
    target_link_options(${name} PRIVATE -Wl,--wrap=YRN_RMMOneRobustMatchRun_GlobalAlign
                                        -Wl,--wrap=YRN_ZVT_HVX_StillImageFaceDetection)
  endif()
  # *_allocfail_test.cpp sees every pool allocation of the library through its own
  # __wrap_MMemAlloc_EX, to fail them one at a time.
  if(name MATCHES "_allocfail_test$")
    target_link_options(${name} PRIVATE -Wl,--wrap=MMemAlloc_EX)
  endif()
endforeach()

# The decomposition's reference: LAPACK's dgesvd_, native builds only (liblapack-dev).
if(TARGET StitchEngine_ZVT_motion_estimate_svd_test AND NOT CMAKE_CROSSCOMPILING)
  find_library(ZVT_LAPACK lapack)
  if(ZVT_LAPACK)
    target_compile_definitions(StitchEngine_ZVT_motion_estimate_svd_test PRIVATE ZVT_HAVE_LAPACK=1)
    target_link_libraries(StitchEngine_ZVT_motion_estimate_svd_test PRIVATE ${ZVT_LAPACK})
  endif()
endif()

if(NOT ZVT_ONLY_MT_TESTS)
  # The public headers are plain C: one C translation unit includes all of them.
  file(GLOB ZVT_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
  set(c_src "")
  foreach(h IN LISTS ZVT_PUBLIC_HEADERS)
    get_filename_component(hn ${h} NAME)
    string(APPEND c_src "#include \"${hn}\"\n")
  endforeach()
  string(APPEND c_src "int main(void) { return 0; }\n")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/c_headers_check.c CONTENT "${c_src}")
  add_executable(c_headers_check ${PROJECT_BINARY_DIR}/c_headers_check.c)
  target_compile_options(c_headers_check PRIVATE -Werror -pedantic)
  target_include_directories(c_headers_check PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(c_headers_check PRIVATE VideoZVT)
  add_test(NAME PublicHeaders.CompileAsC COMMAND c_headers_check)

  # Every function a public header declares with ZVT_API is exported by libVideoZVT.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME PublicHeaders.AllDeclaredFunctionsExported
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_exports.py
                   ${CMAKE_NM} $<TARGET_FILE:VideoZVT> ${PROJECT_SOURCE_DIR}/include)

  # The face model tables are generated: converting the installed opencv-data cascades again gives
  # the committed sources byte for byte.
  add_test(NAME FaceModels.ConverterReproducesTheCommittedTables
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/convert_cascades.py --check
                   --root ${PROJECT_SOURCE_DIR})
endif()
