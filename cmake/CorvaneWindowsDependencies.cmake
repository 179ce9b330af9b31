# The Windows build's third-party libraries, under the target names the Linux
# build's pkg-config and find modules give them.  What Windows has no use for
# (X11, D-Bus) or cannot have (librsvg, cairo) is an empty target, so that a
# source that still needs one fails to compile where it includes the header.
find_package(Threads REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(SDL2 CONFIG REQUIRED)
find_package(CURL CONFIG REQUIRED)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(SPIRV-Tools CONFIG REQUIRED)
find_package(SPIRV-Tools-opt CONFIG REQUIRED)
find_package(glslang CONFIG REQUIRED)

set(deps ${CORVANE_WINDOWS_DEPS})
set(deps_include ${deps}/include)

function(corvane_interface name)
  cmake_parse_arguments(I "" "" "INCLUDES;LIBS;DEFINES" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  if(I_INCLUDES)
    set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${I_INCLUDES}")
  endif()
  if(I_LIBS)
    set_target_properties(${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${I_LIBS}")
  endif()
  if(I_DEFINES)
    set_target_properties(${name} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${I_DEFINES}")
  endif()
endfunction()

# SDL2 is linked in statically (its configuration makes SDL2::SDL2 name the
# static library); main stays the program's own.
set_property(TARGET SDL2::SDL2-static APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SDL_MAIN_HANDLED)
corvane_interface(tomlplusplus::tomlplusplus INCLUDES ${deps_include})
corvane_interface(nlohmann_json::nlohmann_json INCLUDES ${deps_include})
corvane_interface(Vulkan::Headers INCLUDES ${deps_include})
corvane_interface(Vulkan::Vulkan INCLUDES ${deps_include} LIBS ${deps}/lib/libvulkan-1.a)
corvane_interface(OpenGL::GL LIBS opengl32)
# xxHash and stb are header libraries whose implementation a single build
# unit of ours holds (cmake/windows/header_libraries.c).
add_library(corvane_header_libraries STATIC ${CMAKE_SOURCE_DIR}/cmake/windows/header_libraries.c)
target_include_directories(corvane_header_libraries PUBLIC ${deps_include} ${deps_include}/stb)
target_compile_options(corvane_header_libraries PRIVATE -w)
corvane_interface(PkgConfig::XXHASH INCLUDES ${deps_include} LIBS corvane_header_libraries)
corvane_interface(PkgConfig::STB INCLUDES ${deps_include}/stb LIBS corvane_header_libraries)
find_library(IMGUI_LIBRARY imgui REQUIRED)
# Dear ImGui's backends the launcher compiles, from the same sources.
set(CORVANE_IMGUI_OPENGL3_SOURCE ${deps}/share/imgui/backends/imgui_impl_opengl3.cpp
    CACHE FILEPATH "Dear ImGui's OpenGL 3 backend")
corvane_interface(PkgConfig::IMGUI INCLUDES ${deps_include}/imgui ${deps_include}/imgui/backends
                  LIBS ${IMGUI_LIBRARY})
foreach(absent X11 DBUS RSVG CAIRO)
  corvane_interface(PkgConfig::${absent})
endforeach()
# SHA-256 is CNG's on Windows.
corvane_interface(OpenSSL::Crypto LIBS bcrypt)
corvane_interface(OpenSSL::SSL)

if(CORVANE_TESTS)
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
endif()
if(CORVANE_BENCHMARKS)
  find_package(benchmark CONFIG REQUIRED)
endif()
