# The dialogs' own buttons, headless, with a scripted module side. The line monitor's
# calls of Receive_Cmd go through a wrapper of the test's (see dialogs_test.cpp).
get_property(dialog_programs GLOBAL PROPERTY Q4T_PANEL_PROGRAMS)
foreach(program ${dialog_programs})
  q4t_test(panel_dialog_${program}_test dialogs_test.cpp PREFIX ${program}. LIBS ${program}_obj)
  if(program MATCHES "linemon$")
    target_link_options(panel_dialog_${program}_test PRIVATE -Wl,--wrap=_Z11Receive_CmdhPcjiPj)
  endif()
endforeach()

# Each dialog with its partner image on a module board in a slot.
foreach(program ${dialog_programs})
  set(timer)
  if(program MATCHES "linemon$")
    set(image can2txt)
  elseif(program MATCHES "pkt_send$")
    set(image pkt2can)
  else()
    set(image tmrsend)
    set(timer module_timer)
  endif()
  q4t_test(panel_partner_${program}_test partner_test.cpp ${PROJECT_SOURCE_DIR}/module/variants/${image}.cpp
           PREFIX ${program}. LIBS ${program}_obj module_core ${timer} platform_boards)
endforeach()

# Each dialog program as a process in the rack with its partner image and a CAN client,
# through its text view.
q4t_test(panel_dialogs_e2e_test dialogs_e2e_test.cpp PREFIX Panel.Dialogs.)
target_include_directories(panel_dialogs_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
target_compile_definitions(panel_dialogs_e2e_test PRIVATE Q4T_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(panel_dialogs_e2e_test rack can2txt pkt2can tmrsend ${dialog_programs})

# The line monitor in a window under Xvfb showing a reporter's line; skipped without Xvfb
# or xdotool. Its screenshot goes to build/screenshots.
get_property(dialog_window GLOBAL PROPERTY Q4T_PANEL_WINDOW)
if(dialog_window AND TARGET Lumo_linemon)
  add_test(NAME Panel.Window.LineMonitorShowsAReporterLineUnderXvfb
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window_message_test.sh $<TARGET_FILE:Lumo_linemon>
                   $<TARGET_FILE:canpeer> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(Panel.Window.LineMonitorShowsAReporterLineUnderXvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
