# The WebView2 SDK of the Windows host: the pinned Microsoft.Web.WebView2 package, restored by the
# machine's dotnet client into the build tree, or a folder of the package named by
# ULVETRA_WEBVIEW2_SDK_DIR (a Windows developer's NuGet cache). Sets ULVETRA_WEBVIEW2_INCLUDE_DIR
# and ULVETRA_WEBVIEW2_LOADER_DLL, or ULVETRA_WEBVIEW2_MISSING with the reason when neither is had.
set(ULVETRA_WEBVIEW2_VERSION 1.0.3719.77)
set(ULVETRA_WEBVIEW2_SDK_DIR "" CACHE PATH
    "A folder of the Microsoft.Web.WebView2 package (holding build/native); empty: restored with dotnet")

function(ulvetra_webview2_sdk_usable dir out)
  if(dir AND EXISTS "${dir}/build/native/include/WebView2.h" AND EXISTS "${dir}/build/native/x64/WebView2Loader.dll")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(ULVETRA_WEBVIEW2_MISSING "")
set(sdk "")
if(ULVETRA_WEBVIEW2_SDK_DIR)
  ulvetra_webview2_sdk_usable("${ULVETRA_WEBVIEW2_SDK_DIR}" usable)
  if(usable)
    set(sdk "${ULVETRA_WEBVIEW2_SDK_DIR}")
  else()
    set(ULVETRA_WEBVIEW2_MISSING "ULVETRA_WEBVIEW2_SDK_DIR (${ULVETRA_WEBVIEW2_SDK_DIR}) holds no build/native/include/WebView2.h and x64/WebView2Loader.dll")
  endif()
else()
  set(restored "${CMAKE_BINARY_DIR}/webview2-sdk")
  set(package "${restored}/packages/microsoft.web.webview2/${ULVETRA_WEBVIEW2_VERSION}")
  ulvetra_webview2_sdk_usable("${package}" usable)
  if(usable)
    set(sdk "${package}")
  else()
    find_program(ULVETRA_DOTNET dotnet)
    if(NOT ULVETRA_DOTNET)
      set(ULVETRA_WEBVIEW2_MISSING "no dotnet client to restore Microsoft.Web.WebView2 ${ULVETRA_WEBVIEW2_VERSION}, and no ULVETRA_WEBVIEW2_SDK_DIR")
    else()
      # A project that only lists the package: restoring it fetches the SDK and nothing else.
      file(WRITE "${restored}/webview2-sdk.csproj"
           "<Project Sdk=\"Microsoft.NET.Sdk\">\n"
           "  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>\n"
           "  <ItemGroup><PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"${ULVETRA_WEBVIEW2_VERSION}\" /></ItemGroup>\n"
           "</Project>\n")
      message(STATUS "Restoring Microsoft.Web.WebView2 ${ULVETRA_WEBVIEW2_VERSION} with ${ULVETRA_DOTNET}")
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
                ${ULVETRA_DOTNET} restore webview2-sdk.csproj --packages packages
        WORKING_DIRECTORY "${restored}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
      ulvetra_webview2_sdk_usable("${package}" usable)
      if(usable)
        set(sdk "${package}")
      else()
        string(REGEX REPLACE "[\r\n]+" " " out "${out}")
        set(ULVETRA_WEBVIEW2_MISSING "dotnet restore of Microsoft.Web.WebView2 ${ULVETRA_WEBVIEW2_VERSION} failed (${rc}): ${out}")
      endif()
    endif()
  endif()
endif()

if(sdk)
  set(ULVETRA_WEBVIEW2_INCLUDE_DIR "${sdk}/build/native/include")
  # The loader the host loads at run time, shipped beside it (and by the installer).
  set(ULVETRA_WEBVIEW2_LOADER_DLL "${sdk}/build/native/x64/WebView2Loader.dll")
  # WebView2.h names <EventToken.h>, which mingw-w64 spells in lower case.
  set(ULVETRA_WEBVIEW2_SHIM_DIR "${CMAKE_BINARY_DIR}/webview2-shim")
  file(WRITE "${ULVETRA_WEBVIEW2_SHIM_DIR}/EventToken.h" "#pragma once\n#include <eventtoken.h>\n")
  file(REMOVE "${CMAKE_BINARY_DIR}/host-not-built.txt")
else()
  file(WRITE "${CMAKE_BINARY_DIR}/host-not-built.txt" "${ULVETRA_WEBVIEW2_MISSING}\n")
endif()
