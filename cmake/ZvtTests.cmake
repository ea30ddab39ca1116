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
# The capture engine's fakes of the stitch and face engines go only into the capture tests (below).
list(FILTER ZVT_TEST_SUPPORT_SRCS EXCLUDE REGEX "/capture_fakes\\.cpp$")
# The photo fixture decodes its photograph with the header-only stb_image (libstb-dev); the header
# holds no target code, so the host's copy serves the cross build too.
find_path(ZVT_STB_INCLUDE stb_image.h PATHS /usr/include/stb NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZVT_STB_INCLUDE)
  message(FATAL_ERROR "stb_image.h not found: install libstb-dev (scripts/setup-deps does)")
endif()
# The support code is compiled once and archived twice: over the whole library (zvt_all) and over
# the library without its face and stitch objects (zvt_capture_core, for the capture tests).
add_library(zvt_test_support_objs OBJECT ${ZVT_TEST_SUPPORT_SRCS})
target_include_directories(zvt_test_support_objs PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/include
                                                        ${PROJECT_SOURCE_DIR})
target_include_directories(zvt_test_support_objs SYSTEM PRIVATE ${ZVT_STB_INCLUDE})
target_compile_definitions(zvt_test_support_objs PRIVATE ZVT_TEST_CACHE_DIR="${PROJECT_BINARY_DIR}/test_cache")
target_link_libraries(zvt_test_support_objs PUBLIC GTest::gtest GTest::gmock Threads::Threads)
add_library(zvt_test_support STATIC $<TARGET_OBJECTS:zvt_test_support_objs>)
target_include_directories(zvt_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/include
                                                   ${PROJECT_SOURCE_DIR})
target_link_libraries(zvt_test_support PUBLIC zvt_all GTest::gtest GTest::gmock)

set(ZVT_CAPTURE_CORE_OBJECTS "")
foreach(lib IN LISTS ZVT_OBJECT_LIBS)
  if(NOT lib MATCHES "^zvt_(face|stitch)$")
    list(APPEND ZVT_CAPTURE_CORE_OBJECTS $<TARGET_OBJECTS:${lib}>)
  endif()
endforeach()
add_library(zvt_capture_core STATIC ${ZVT_CAPTURE_CORE_OBJECTS})
target_include_directories(zvt_capture_core PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
target_link_libraries(zvt_capture_core PUBLIC ${ZVT_SYSTEM_LIBS})
set_target_properties(zvt_capture_core PROPERTIES EXCLUDE_FROM_ALL ON)
add_library(zvt_capture_test_support STATIC $<TARGET_OBJECTS:zvt_test_support_objs>)
target_include_directories(zvt_capture_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/include
                                                           ${PROJECT_SOURCE_DIR})
target_link_libraries(zvt_capture_test_support PUBLIC zvt_capture_core GTest::gtest GTest::gmock)
add_library(zvt_capture_fakes OBJECT ${PROJECT_SOURCE_DIR}/tests/support/capture_fakes.cpp)
target_include_directories(zvt_capture_fakes PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/include
                                                    ${PROJECT_SOURCE_DIR})
# What the capture fakes take over from the library: allocation and thread start, to fail them in turn.
set(ZVT_CAPTURE_WRAPPED_SYMBOLS MMemAlloc MMemFree ZVTMThreadCreate)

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
# Tests named *_stagefakes*_test link the recording fakes of their own file in front of what the
# projection of one capture and the relations call (each fake may pass the call on to __real_).
set(ZVT_STAGE_FAKED_SYMBOLS
    DRML_ProjectionBuilt YRN_MLMCalculateEdgeLinkInDst_oneImg YRN_MLMScanLines_oneimg
    YRN_MLMGetScanRegionOfBodies YRN_ThirdImgProWeight YRN_CalculateProjectWeights
    YRN_PMMProject2CylinderHorzForMT YRN_PMMProject2CylinderVertForMT YRN_RefinFaceRect
    YRN_ZVT_HVX_FreeFaceDetection YRN_ZVT_fot_release YRN_CTMCoordinateTransformRun
    YRN_BCMBrightnessCorrectRun)
# Tests named *_scripted_test script the point tracker's frame step and return-to-start search, the
# face detector and the outline tracker (tests/engine/scripted_doubles.h) under the capture engine.
set(ZVT_CAPTURE_SCRIPTED_SYMBOLS
    TKLR_GlobalMatching TKLR_GetTrackPointCount TKLR_360Detection HVX_StillImageFaceDetection fot_search)
foreach(src IN LISTS ZVT_TEST_SRCS)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${src})
  string(REGEX REPLACE "\\.cpp$" "" name ${rel})
  string(REPLACE "/" "_" name ${name})
  add_executable(${name} ${src})
  # Tests named *_capture_test (or *_capture_mt_test) test the capture engine on its own: they link
  # the library without its face and stitch objects (zvt_capture_core) and, in their place, the
  # fakes of tests/support/capture_fakes.cpp, which record what the capture engine hands the stitch
  # engine and answer its face-engine calls from a script. MMemAlloc, MMemFree and ZVTMThreadCreate
  # reach the fakes' wrappers first (--wrap), which fail them one at a time on request.
  if(name MATCHES "_capture(_mt)?_test$")
    target_link_libraries(${name} PRIVATE zvt_capture_fakes zvt_capture_test_support)
    foreach(sym IN LISTS ZVT_CAPTURE_WRAPPED_SYMBOLS)
      target_link_options(${name} PRIVATE -Wl,--wrap=${sym})
    endforeach()
  else()
    target_link_libraries(${name} PRIVATE zvt_test_support)
  endif()
  # Tests named *_fakes_test link the recording fakes of tests/support/stitch_fakes.cpp in front of
  # the library's later stages, face engines and pool allocation.
  if(name MATCHES "_fakes(_mt)?_test$")
    foreach(sym IN LISTS ZVT_STITCH_FAKED_SYMBOLS)
      target_link_options(${name} PRIVATE -Wl,--wrap=${sym})
    endforeach()
  endif()
  if(name MATCHES "_stagefakes(_[a-z]+)?_test$")
    foreach(sym IN LISTS ZVT_STAGE_FAKED_SYMBOLS)
      target_link_options(${name} PRIVATE -Wl,--wrap=${sym})
    endforeach()
  endif()
  if(name MATCHES "_scripted(_mt)?_test$")
    foreach(sym IN LISTS ZVT_CAPTURE_SCRIPTED_SYMBOLS)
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
  # *_handover_test.cpp and *_handover_mt_test.cpp record the frames the capture engine hands to
  # the stitch engine through their own __wrap_YRN_AddImage.
  if(name MATCHES "_handover(_mt)?_test$")
    target_link_options(${name} PRIVATE -Wl,--wrap=YRN_AddImage)
  endif()
endforeach()

# The face-rectangle refinement tests script the face engines and the carried rectangle at the
# stitch side's calls (tests/StitchEngine/ZVT/face_rect_refine_fixture.h).
foreach(t StitchEngine_ZVT_face_rect_refine_test StitchEngine_ZVT_face_rect_refine_mt_test)
  if(TARGET ${t})
    foreach(sym YRN_ZVT_HVX_StillImageFaceDetection YRN_ZVT_fot_search YRN_ZVT_HVX_CreateFaceDetection
                YRN_ZVT_HVX_FreeFaceDetection YRN_ZVT_fot_Create YRN_ZVT_fot_release YRN_HJTProjectFaceRect)
      target_link_options(${t} PRIVATE -Wl,--wrap=${sym})
    endforeach()
  endif()
endforeach()

# The worker hand-off test watches the cylinder renders, the projection of one capture and the
# worker's thread start, passing each call on to the library.
if(TARGET StitchEngine_ZVT_stitch_worker_handoff_test)
  foreach(sym YRN_PMMProject2CylinderHorzForMT YRN_PMMProject2CylinderVertForMT YRN_GAT_ProjectOneImg
              YRN_MThreadCreate)
    target_link_options(StitchEngine_ZVT_stitch_worker_handoff_test PRIVATE -Wl,--wrap=${sym})
  endforeach()
endif()
# The render worker test records the block projections and the done signal.
if(TARGET StitchEngine_ZVT_render_worker_test)
  foreach(sym YRN_PMMProject2CylinderHorzForMT YRN_PMMProject2CylinderVertForMT YRN_PMMProject2SphereHorzForMT
              YRN_PMMProject2SphereVertForMT YRN_MEventSignal)
    target_link_options(StitchEngine_ZVT_render_worker_test PRIVATE -Wl,--wrap=${sym})
  endforeach()
endif()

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
