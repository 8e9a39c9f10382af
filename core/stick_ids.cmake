# The stick's USB IDs for the files outside the core that name them. The core's constants
# are their one source: the vendor IDs the tool accepts (ACCEPTED_VENDOR_IDS in
# device/usb_found.h) and the product IDs of the codes it runs (MODE_MASK_CODE,
# MODE_PROTECT_CODE and MODE_APP_OTA_CODE in app/updater_state.h), with the serial that
# marks OTA code. The udev rule, the metainfo's modaliases and the postinst's trigger are
# made from them (configure_file, beside each file's install), so that none can grant
# access to another device than the one the tool looks for. The test
# parvo_stick_ids_tests (apps/parvo-update) holds the made files to the compiled constants.
set(parvo_stick_sources ${CMAKE_CURRENT_LIST_DIR}/device/usb_found.h
  ${CMAKE_CURRENT_LIST_DIR}/app/updater_state.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${parvo_stick_sources})
set(parvo_stick_text "")
foreach(source ${parvo_stick_sources})
  file(READ ${source} text)
  string(APPEND parvo_stick_text "${text}")
endforeach()

# NAME's value in the core: the literal after "NAME = " (or "NAME = {" for a list).
function(parvo_core_constant name pattern out)
  if(NOT parvo_stick_text MATCHES "[ \n]${name} = ${pattern}")
    list(JOIN parvo_stick_sources " or " sources)
    message(FATAL_ERROR "the core's ${name} is not written as '${name} = ${pattern}' "
      "in ${sources}, where core/stick_ids.cmake reads it")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# A C++ integer literal as USB IDs are written: four hexadecimal digits, lower case.
function(parvo_usb_id literal out)
  math(EXPR value "${literal}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "000" value "${value}")
  string(REGEX MATCH "....$" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

parvo_core_constant(ACCEPTED_VENDOR_IDS "{([0-9A-Fa-fx, ]+)}" vendor_literals)
string(REPLACE "," ";" vendor_literals "${vendor_literals}")
set(PARVO_STICK_VENDOR_IDS "")
foreach(literal ${vendor_literals})
  string(STRIP "${literal}" literal)
  # The list ends at its 0.
  if(literal STREQUAL "0")
    break()
  endif()
  parvo_usb_id(${literal} id)
  list(APPEND PARVO_STICK_VENDOR_IDS ${id})
endforeach()
foreach(code MASK_CODE PROTECT_CODE APP_OTA_CODE)
  parvo_core_constant(MODE_${code} "(0x[0-9A-Fa-f]+|[0-9]+);" literal)
  parvo_usb_id(${literal} PARVO_STICK_${code}_ID)
endforeach()
parvo_core_constant(kOtaSerialMarker "\"([0-9A-Za-z]+)\";" PARVO_STICK_OTA_SERIAL_MARKER)
set(PARVO_STICK_PRODUCT_IDS
  ${PARVO_STICK_MASK_CODE_ID} ${PARVO_STICK_PROTECT_CODE_ID} ${PARVO_STICK_APP_OTA_CODE_ID})
if(NOT PARVO_STICK_VENDOR_IDS)
  message(FATAL_ERROR "the core's ACCEPTED_VENDOR_IDS names no vendor")
endif()

# As each file writes them. udev's patterns: "0a81|2175".
list(JOIN PARVO_STICK_VENDOR_IDS "|" PARVO_UDEV_VENDOR_IDS)
list(JOIN PARVO_STICK_PRODUCT_IDS "|" PARVO_UDEV_PRODUCT_IDS)
# AppStream's modaliases, one element a line, hexadecimal in capitals as the kernel's:
# "usb:v0A81p0320d*". The postinst's case pattern on sysfs's idVendor and idProduct,
# each line ended by a colon: "0a81:0320:|...".
set(PARVO_METAINFO_MODALIASES "")
set(PARVO_POSTINST_STICK_IDS "")
foreach(vendor ${PARVO_STICK_VENDOR_IDS})
  foreach(product ${PARVO_STICK_PRODUCT_IDS})
    string(TOUPPER "${vendor}" vendor_upper)
    string(TOUPPER "${product}" product_upper)
    set(modalias "usb:v${vendor_upper}p${product_upper}d*")
    if(PARVO_METAINFO_MODALIASES)
      string(APPEND PARVO_METAINFO_MODALIASES "\n    ")
    endif()
    string(APPEND PARVO_METAINFO_MODALIASES "<modalias>${modalias}</modalias>")
    list(APPEND PARVO_POSTINST_STICK_IDS "${vendor}:${product}:")
  endforeach()
endforeach()
list(JOIN PARVO_POSTINST_STICK_IDS "|" PARVO_POSTINST_STICK_IDS)
