# cmake -DWINDRES=<windres> -DRC=<.rc file> -DPIPL=<.pipl file> -DOUT=<.res file>
#       -P check_pipl_resource.cmake
#
# Compiles the generated resource script to a .res file and checks the one resource in it: type
# "PIPL" (a name, in UTF-16), id 16000, language 1033, and the property list as its data.
execute_process(COMMAND ${WINDRES} -i ${RC} -O res -o ${OUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres refused ${RC}: ${err}")
endif()
file(READ ${OUT} res HEX)
file(READ ${PIPL} pipl HEX)
string(LENGTH "${pipl}" pipl_digits)
if(NOT pipl_digits EQUAL 652)
  message(FATAL_ERROR "${PIPL} is not 326 bytes")
endif()

# A .res file starts with an empty 32-byte entry. Then per resource: data size, header size, type,
# name, padding to 4, data version, memory flags, language, version, characteristics, data.
# Here: data size 326 (0x146); header size 40; type "PIPL\0" as UTF-16; name 0xFFFF then id 16000
# (0x3E80); 2 bytes of padding; language 0x0409 (1033) after the 16-bit memory flags.
set(header "0000000020000000ffff0000ffff0000" "00000000000000000000000000000000")
set(entry "4601000028000000500049005000" "4c000000ffff803e0000" "............0904"
    "................")
# The data is padded to 4 bytes: 326 + 2.
string(CONCAT pattern "^" ${header} ${entry} "${pipl}" "0000$")
if(NOT res MATCHES "${pattern}")
  message(FATAL_ERROR "the resource is not PIPL 16000, language 1033, with the list as data:\n"
                      "${res}")
endif()
