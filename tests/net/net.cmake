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
