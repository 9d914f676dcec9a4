# Expands the splash template once per row of editions.json and writes the C++ source that embeds
# the nine pages. Script mode: cmake -DSOURCE_DIR=<public> -DOUTPUT_DIR=<dir> -P expand_pages.cmake
cmake_minimum_required(VERSION 3.22)

set(delimiter "ulvetra_page")
set(dark_background "")

function(html_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A double-quoted script string; "<" is escaped so no value can close the script element.
function(js_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "<" "\\u003c" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(row_text out row key)
  string(JSON value ERROR_VARIABLE missing GET "${row}" "${key}")
  if(missing)
    set(value "")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

file(READ "${SOURCE_DIR}/editions.json" table)
file(READ "${SOURCE_DIR}/splash.html.in" template)
file(READ "${SOURCE_DIR}/splash.css" stylesheet)
file(READ "${SOURCE_DIR}/splash.js" script_template)
file(READ "${SOURCE_DIR}/index.html" index_page)
# The host's fault pages share one stylesheet, put in at build time.
file(READ "${SOURCE_DIR}/host_page.css" host_style)
foreach(fault_page server_stopped page_stopped load_failed)
  file(READ "${SOURCE_DIR}/${fault_page}.html" ${fault_page}_page)
  string(REPLACE "@HOST_STYLE@" "${host_style}" ${fault_page}_page "${${fault_page}_page}")
endforeach()

# The page background the host paints before the first frame is the page's --bg-deep.
string(REGEX MATCH "--bg-deep: *([^;]+);" found "${stylesheet}")
if(NOT found)
  message(FATAL_ERROR "splash.css defines no --bg-deep")
endif()
set(default_background "${CMAKE_MATCH_1}")

file(MAKE_DIRECTORY "${OUTPUT_DIR}/pages")
set(entries "")
set(literals "")
set(n 0)

function(embed name path content background)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw string delimiter")
  endif()
  string(LENGTH "${content}" size)
  if(size GREATER 65535)
    message(FATAL_ERROR "${path} is ${size} bytes, above what a string literal may hold")
  endif()
  string(APPEND literals
         "constexpr std::string_view ${name} = R\"${delimiter}(${content})${delimiter}\";\n\n")
  string(APPEND entries "    {\"${path}\", \"text/html\", ${name}, \"${background}\"},\n")
  set(literals "${literals}" PARENT_SCOPE)
  set(entries "${entries}" PARENT_SCOPE)
endfunction()

embed(kIndexPage "index.html" "${index_page}" "#ffffff")
embed(kServerStoppedPage "server_stopped.html" "${server_stopped_page}" "#0a0e1a")
embed(kPageStoppedPage "page_stopped.html" "${page_stopped_page}" "#0a0e1a")
embed(kLoadFailedPage "load_failed.html" "${load_failed_page}" "#0a0e1a")

string(JSON rows GET "${table}" pages)
string(JSON count LENGTH "${rows}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON row GET "${rows}" ${i})
  row_text(id "${row}" id)
  row_text(title "${row}" title)
  row_text(brand "${row}" brand)
  row_text(subtitle "${row}" subtitle)
  row_text(meta_right "${row}" meta_right)
  row_text(footer_brand "${row}" footer_brand)
  row_text(build_label "${row}" build_label)
  row_text(subtitle_en "${row}" subtitle_en)
  row_text(subtitle_fr "${row}" subtitle_fr)
  row_text(first_en "${row}" first_en)
  row_text(first_fr "${row}" first_fr)

  # The wordmark's light part is the brand's first three letters, the accent part the rest.
  string(SUBSTRING "${brand}" 0 3 brand_head)
  string(SUBSTRING "${brand}" 3 -1 brand_accent)
  if(meta_right STREQUAL "")
    set(meta_right "${brand_accent}")
  endif()

  # The page's own palette, after the generic one; on edition pages blue and cyan follow indigo-300.
  string(JSON colours GET "${row}" colours)
  string(JSON colour_count LENGTH "${colours}")
  set(overrides "")
  set(background "${default_background}")
  set(indigo_300 "")
  if(colour_count GREATER 0)
    math(EXPR colour_last "${colour_count} - 1")
    foreach(c RANGE ${colour_last})
      string(JSON property MEMBER "${colours}" ${c})
      string(JSON value GET "${colours}" "${property}")
      string(APPEND overrides "  ${property}: ${value};\n")
      if(property STREQUAL "--bg-deep")
        set(background "${value}")
      elseif(property STREQUAL "--indigo-300")
        set(indigo_300 "${value}")
      endif()
    endforeach()
  endif()
  if(NOT id STREQUAL "")
    if(indigo_300 STREQUAL "")
      message(FATAL_ERROR "edition ${id} sets no --indigo-300")
    endif()
    string(APPEND overrides "  --blue-400: ${indigo_300};\n  --cyan-400: ${indigo_300};\n")
  endif()
  set(STYLE "${stylesheet}")
  if(NOT overrides STREQUAL "")
    string(APPEND STYLE "\n:root {\n${overrides}}\n")
  endif()

  js_string(SUBTITLE_EN "${subtitle_en}")
  js_string(SUBTITLE_FR "${subtitle_fr}")
  js_string(FIRST_EN "${first_en}")
  js_string(FIRST_FR "${first_fr}")
  string(CONFIGURE "${script_template}" SCRIPT @ONLY)

  html_escape(TITLE "${title}")
  html_escape(BRAND_HEAD "${brand_head}")
  html_escape(BRAND_ACCENT "${brand_accent}")
  html_escape(SUBTITLE "${subtitle}")
  html_escape(META_RIGHT "${meta_right}")
  html_escape(FOOTER_BRAND "${footer_brand}")
  html_escape(BUILD_LABEL "${build_label}")
  string(CONFIGURE "${template}" page @ONLY)
  string(REGEX MATCH "@[A-Z_]+@" leftover "${page}")
  if(leftover)
    message(FATAL_ERROR "splash template placeholder ${leftover} has no value")
  endif()

  if(id STREQUAL "")
    set(path "splash.html")
  else()
    set(path "splash_${id}.html")
  endif()
  file(WRITE "${OUTPUT_DIR}/pages/${path}.tmp" "${page}")
  file(COPY_FILE "${OUTPUT_DIR}/pages/${path}.tmp" "${OUTPUT_DIR}/pages/${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT_DIR}/pages/${path}.tmp")
  math(EXPR n "${n} + 1")
  embed(kSplashPage${n} "${path}" "${page}" "${background}")
endforeach()

set(source "// Generated from public/ by expand_pages.cmake at build time; edit the sources there.
#include \"shell/embedded_pages.h\"

namespace ulvetra::shell {
namespace {

${literals}constexpr EmbeddedPage kPages[] = {
${entries}};

}  // namespace

std::span<const EmbeddedPage> embedded_pages() { return kPages; }

}  // namespace ulvetra::shell
")
file(WRITE "${OUTPUT_DIR}/embedded_pages_data.cpp.tmp" "${source}")
file(COPY_FILE "${OUTPUT_DIR}/embedded_pages_data.cpp.tmp" "${OUTPUT_DIR}/embedded_pages_data.cpp"
     ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT_DIR}/embedded_pages_data.cpp.tmp")
