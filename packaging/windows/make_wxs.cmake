# Writes the package's WiX source and the description of what it installs (for the tests), from the
# edition profile the package carries: its names set the product's name and installation folder.
#   cmake -DPROFILE=<edition_manifest.json> -DTEMPLATE=<ulvetra.wxs.in> -DOUTPUT=<wxs>
#         -DCONTENTS=<json> -DVERSION=<x.y.z> -DMANUFACTURER=<text> -DDESCRIPTION=<text>
#         -DHOST_FILE=<file name> -DAPP_ID=<id> -DFILES=<name=path|...>
#         -DSHORTCUT_PROPERTIES=<MsiShortcutProperty.idt> -P make_wxs.cmake
file(READ ${PROFILE} profile)
string(JSON edition_id GET "${profile}" id)
string(JSON MSI_PRODUCT_NAME GET "${profile}" display_name)
string(JSON MSI_INSTALL_DIR ERROR_VARIABLE no_install_dir GET "${profile}" install_dir)
if(no_install_dir)
  set(MSI_INSTALL_DIR Ulvetra)
endif()

# Stable identifiers: the same edition keeps its upgrade code, each version gets its product code.
set(namespace 6f1c3a52-8d2e-4b7a-9c41-2e5d0b7a9f13)
string(UUID MSI_UPGRADE_CODE NAMESPACE ${namespace} NAME "upgrade:${edition_id}" TYPE SHA1 UPPER)
string(UUID MSI_PRODUCT_CODE NAMESPACE ${namespace} NAME "product:${edition_id}:${VERSION}" TYPE SHA1 UPPER)
string(UUID MSI_COMPONENT_APPLICATION NAMESPACE ${namespace} NAME "application:${edition_id}" TYPE SHA1 UPPER)
string(UUID MSI_COMPONENT_SHORTCUT NAMESPACE ${namespace} NAME "shortcut:${edition_id}" TYPE SHA1 UPPER)
set(MSI_VERSION ${VERSION})
set(MSI_MANUFACTURER ${MANUFACTURER})
set(MSI_DESCRIPTION ${DESCRIPTION})
set(MSI_HOST_FILE ${HOST_FILE})
set(MSI_REGISTRY_KEY "Software\\${MANUFACTURER}\\Installations\\${edition_id}")

set(MSI_FILES "")
set(contents_files "{}")
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
set(stage_name stage)
set(stage ${output_dir}/${stage_name})
file(REMOVE_RECURSE ${stage})
set(index 0)
string(REPLACE "|" ";" files "${FILES}")
foreach(entry ${files})
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} name)
  math(EXPR after "${split} + 1")
  string(SUBSTRING "${entry}" ${after} -1 source)
  # wixl takes sources relative to its folder: the files are staged beside the source.
  file(MAKE_DIRECTORY ${stage})
  configure_file(${source} ${stage}/${name} COPYONLY)
  string(APPEND MSI_FILES "              <File Id=\"File${index}\" Name=\"${name}\" Source=\"${stage_name}/${name}\"/>\n")
  string(JSON contents_files SET "${contents_files}" "${name}" "\"${source}\"")
  math(EXPR index "${index} + 1")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

set(contents "{}")
string(JSON contents SET "${contents}" product_code "\"{${MSI_PRODUCT_CODE}}\"")
string(JSON contents SET "${contents}" product_name "\"${MSI_PRODUCT_NAME}\"")
string(JSON contents SET "${contents}" install_dir "\"${MSI_INSTALL_DIR}\"")
string(REPLACE "\\" "\\\\" escaped_key "${MSI_REGISTRY_KEY}")
string(JSON contents SET "${contents}" registry_key "\"${escaped_key}\"")
string(JSON contents SET "${contents}" host_file "\"${HOST_FILE}\"")
string(JSON contents SET "${contents}" app_id "\"${APP_ID}\"")
string(JSON contents SET "${contents}" files "${contents_files}")
file(WRITE ${CONTENTS} "${contents}\n")

# The Start-menu shortcut carries the application's id, which the taskbar matches to its windows
# (wixl has no ShortcutProperty element: the table is imported after the build).
file(WRITE ${SHORTCUT_PROPERTIES}
     "MsiShortcutProperty\tShortcut_\tPropertyKey\tPropVariantValue\n"
     "s72\ts72\ts0\ts0\n"
     "MsiShortcutProperty\tMsiShortcutProperty\n"
     "AppUserModelId\tApplicationShortcut\tSystem.AppUserModel.ID\t${APP_ID}\n")
