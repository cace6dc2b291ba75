# The relay's default base address is a deployment setting: an absolute https URL of a host
# (and, if the deployment needs one, a port), without path or trailing slash. Included while
# configuring core/, and runnable alone: cmake -DLUMORA_RELAY_BASE_URL=... -P CheckRelayAddress.cmake
set(_lumora_relay_host "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")
if(NOT LUMORA_RELAY_BASE_URL MATCHES "^https://${_lumora_relay_host}(:[0-9]+)?$")
  message(FATAL_ERROR "LUMORA_RELAY_BASE_URL must be https://host (optionally :port), without path "
                      "or trailing slash; got \"${LUMORA_RELAY_BASE_URL}\"")
endif()
