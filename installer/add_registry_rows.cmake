# Appends rows to the Registry table of a built MSI: the keys without values that wixl cannot
# write. cmake -DMSI=package.msi -DWORK=dir -DROWS="a.idt;b.idt" -P add_registry_rows.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND msiinfo export ${MSI} Registry OUTPUT_FILE ${WORK}/Registry.idt
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "msiinfo export ${MSI} Registry failed")
endif()
foreach(rows IN LISTS ROWS)
  file(READ ${rows} text)
  file(APPEND ${WORK}/Registry.idt "${text}")
endforeach()
execute_process(COMMAND msibuild ${MSI} -i ${WORK}/Registry.idt RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "msibuild ${MSI} -i Registry.idt failed")
endif()
