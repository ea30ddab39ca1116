# One object library per subsystem, in dependency order; libVideoZVT is all of them.
# Sources are picked up by folder so that a new file needs no edit here.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
find_package(Threads REQUIRED)

set(ZVT_SUBSYSTEMS platform vision image tracking engine face stitch)
set(ZVT_platform_GLOBS platform/*.cpp StitchEngine/ZVT/qjmem_ex*.cpp)
set(ZVT_vision_GLOBS vision/*.cpp)
set(ZVT_image_GLOBS image/*.cpp)
set(ZVT_tracking_GLOBS tracking/*.cpp)
set(ZVT_engine_GLOBS engine/*.cpp)
set(ZVT_face_GLOBS face/detect/*.cpp face/detect/model/*.cpp face/outline/*.cpp)
set(ZVT_stitch_GLOBS StitchEngine/ZVT/*.cpp StitchEngine/FAST/*.cpp)

# What the library needs from the system besides libc; on Android the log lives in liblog and the
# gyroscope's sensor and looper calls in libandroid.
set(ZVT_SYSTEM_LIBS Threads::Threads m)
if(ANDROID)
  list(APPEND ZVT_SYSTEM_LIBS log android)
endif()

set(ZVT_OBJECT_LIBS "")
foreach(sub IN LISTS ZVT_SUBSYSTEMS)
  set(globs "")
  foreach(g IN LISTS ZVT_${sub}_GLOBS)
    list(APPEND globs ${PROJECT_SOURCE_DIR}/${g})
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  if(sub STREQUAL "stitch")
    list(FILTER srcs EXCLUDE REGEX "/qjmem_ex[^/]*$")
  endif()
  if(srcs)
    add_library(zvt_${sub} OBJECT ${srcs})
    target_include_directories(zvt_${sub} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
    set_target_properties(zvt_${sub} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                                VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(zvt_${sub} PRIVATE ZVT_BUILDING_LIBRARY)
    if(ZVT_WARNINGS_AS_ERRORS)
      target_compile_options(zvt_${sub} PRIVATE -Werror)
    endif()
    target_link_libraries(zvt_${sub} PUBLIC ${ZVT_SYSTEM_LIBS})
    list(APPEND ZVT_OBJECT_LIBS zvt_${sub})
  endif()
endforeach()

set(ZVT_LIB_OBJECTS "")
foreach(lib IN LISTS ZVT_OBJECT_LIBS)
  list(APPEND ZVT_LIB_OBJECTS $<TARGET_OBJECTS:${lib}>)
endforeach()

# Shared unless the host asks for BUILD_SHARED_LIBS=OFF.
if(DEFINED BUILD_SHARED_LIBS AND NOT BUILD_SHARED_LIBS)
  set(ZVT_LIB_TYPE STATIC)
else()
  set(ZVT_LIB_TYPE SHARED)
endif()
add_library(VideoZVT ${ZVT_LIB_TYPE} ${ZVT_LIB_OBJECTS})
add_library(VideoZVT::VideoZVT ALIAS VideoZVT)
target_include_directories(VideoZVT PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(VideoZVT PRIVATE ${ZVT_SYSTEM_LIBS})
# A static archive also hands its C++ runtime to the host's link, which may be a C link.
set(ZVT_CXX_RUNTIME_LIBS ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM ZVT_CXX_RUNTIME_LIBS ${CMAKE_C_IMPLICIT_LINK_LIBRARIES} m)
list(REMOVE_DUPLICATES ZVT_CXX_RUNTIME_LIBS)
if(ZVT_LIB_TYPE STREQUAL "STATIC")
  target_link_libraries(VideoZVT PRIVATE ${ZVT_CXX_RUNTIME_LIBS})
endif()
set_target_properties(VideoZVT PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# The C++ runtime the library is written in stays inside it: a host links libc and libm only.
# Android does the same through ANDROID_STL=c++_static. Sanitizer builds keep the shared runtime,
# which the sanitizers intercept.
if(ZVT_LIB_TYPE STREQUAL "SHARED" AND NOT ANDROID AND NOT ZVT_SANITIZE
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZVT_STATIC_CXX_RUNTIME_DEFAULT ON)
else()
  set(ZVT_STATIC_CXX_RUNTIME_DEFAULT OFF)
endif()
option(ZVT_STATIC_CXX_RUNTIME "Link libstdc++ and libgcc into libVideoZVT.so"
       ${ZVT_STATIC_CXX_RUNTIME_DEFAULT})
if(ZVT_LIB_TYPE STREQUAL "SHARED")
  target_link_options(VideoZVT PRIVATE -Wl,--no-undefined)
  set(static_runtime OFF)
  if(ZVT_STATIC_CXX_RUNTIME AND NOT ZVT_SANITIZE AND NOT ANDROID)
    set(static_runtime ON)
    target_link_options(VideoZVT PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(static_runtime OR ANDROID)
    # A runtime linked in stays private: its symbols are not exported beside the C interface.
    target_link_options(VideoZVT PRIVATE -Wl,--exclude-libs,ALL)
  endif()
endif()

# Everything the tests link: the same objects as a static archive, so that tests can also reach
# the internal (hidden) helpers.
add_library(zvt_all STATIC ${ZVT_LIB_OBJECTS})
target_include_directories(zvt_all PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
target_link_libraries(zvt_all PUBLIC ${ZVT_SYSTEM_LIBS})
set_target_properties(zvt_all PROPERTIES EXCLUDE_FROM_ALL ON)  # built when a test or benchmark needs it

if(ZVT_INSTALL)
  set(ZVT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VideoZVT)
  install(TARGETS VideoZVT EXPORT VideoZVTTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  file(GLOB ZVT_INSTALL_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
  install(FILES ${ZVT_INSTALL_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT VideoZVTTargets NAMESPACE VideoZVT:: DESTINATION ${ZVT_CMAKE_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VideoZVTConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/VideoZVTConfig.cmake
                                INSTALL_DESTINATION ${ZVT_CMAKE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/VideoZVTConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/VideoZVTConfig.cmake ${PROJECT_BINARY_DIR}/VideoZVTConfigVersion.cmake
          DESTINATION ${ZVT_CMAKE_DIR})

  # pkg-config: what a static link needs goes in Libs.private (the C++ runtime included, since a
  # C program's link does not bring it).
  set(ZVT_PC_LIBS_PRIVATE "-lm -pthread")
  if(ANDROID)
    string(APPEND ZVT_PC_LIBS_PRIVATE " -llog -landroid")
  endif()
  if(ZVT_LIB_TYPE STREQUAL "STATIC")
    foreach(lib IN LISTS ZVT_CXX_RUNTIME_LIBS)
      string(APPEND ZVT_PC_LIBS_PRIVATE " -l${lib}")
    endforeach()
  endif()
  # The prefix is the one given at install time (cmake --install --prefix), not at configure time.
  set(ZVT_PC_PREFIX "@ZVT_PC_PREFIX@")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/videozvt.pc.in ${PROJECT_BINARY_DIR}/videozvt.pc.in @ONLY)
  install(CODE "set(ZVT_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${PROJECT_BINARY_DIR}/videozvt.pc.in\" \"${PROJECT_BINARY_DIR}/videozvt.pc\" @ONLY)")
  install(FILES ${PROJECT_BINARY_DIR}/videozvt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
