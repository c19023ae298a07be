# The configure step's check of the update manifest address, on a table of addresses: each
# runs the check as the build's configure runs it, and must pass or stop as listed.
#   cmake -DCHECK=<cmake/UpdaterEndpoint.cmake> -P endpoint_configure_check.cmake
cmake_minimum_required(VERSION 3.25)
set(accepted
  "https://download.dunmora.app/dunmora-latest.json"
  "https://download.example:8443/dunmora-latest.json"
  "http://127.0.0.1:8080/dunmora-latest.json"
  "http://[::1]:9000/dunmora-latest.json"
  "http://localhost/dunmora-latest.json")
set(refused
  "http://download.dunmora.app/dunmora-latest.json"
  "http://192.0.2.7/dunmora-latest.json"
  "http://127.0.0.2/dunmora-latest.json"
  "http://localhost.example/dunmora-latest.json"
  "http://127.0.0.1@download.example/dunmora-latest.json"
  "ftp://127.0.0.1/dunmora-latest.json"
  "https://download.dunmora.app/other.json")
set(failures 0)
foreach(kind accepted refused)
  foreach(address IN LISTS ${kind})
    execute_process(COMMAND ${CMAKE_COMMAND} -DADDRESS=${address} -P ${CHECK}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(kind STREQUAL "accepted" AND NOT rc EQUAL 0)
      message(SEND_ERROR "refused, but an accepted address: ${address}: ${err}")
      math(EXPR failures "${failures} + 1")
    elseif(kind STREQUAL "refused" AND rc EQUAL 0)
      message(SEND_ERROR "accepted, but a refused address: ${address}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} addresses judged wrongly")
endif()
