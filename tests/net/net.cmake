vexa_add_test(vexa_net_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliable_channel_test.cpp
  LIBS vexa_net)
vexa_add_test(vexa_net_message_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_message_test.cpp
  LIBS vexa_net)
vexa_add_test(vexa_net_security_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_security_test.cpp
  LIBS vexa_net)
vexa_add_test(vexa_net_transport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_transport_test.cpp
  LIBS vexa_net)
vexa_add_test(vexa_net_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_manager_test.cpp
  LIBS vexa_net)
vexa_add_test(vexa_net_rpc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpc_manager_test.cpp
  LIBS vexa_net)
vexa_add_test(vexa_net_replication_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/replication_test.cpp
  LIBS vexa_net)
vexa_add_fuzz_test(vexa_net_fuzz_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_fuzz_test.cpp
  LIBS vexa_net)
vexa_add_test(vexa_net_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_stack_test.cpp
  LIBS vexa_net)

# Runs copies of the built executable as servers and clients on loopback.
if(NOT VEXA_ONLY_FUZZ_TESTS)
  vexa_add_test(vexa_net_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_process_test.cpp
    LIBS Threads::Threads)
  add_dependencies(vexa_net_process_test vexa)
  target_compile_definitions(vexa_net_process_test PRIVATE VEXA_EXE_PATH="$<TARGET_FILE:vexa>")
endif()
