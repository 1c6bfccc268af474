// The install engine reaching the network library through an angle-bracket
// include; outside headers and the engine's own library in either form pass.
#include <string>
#include <nlohmann/json.hpp>
#include <core/zuv/install/install_engine.h>
#include <core/network/network_http_client.h>
#include "core/process/ipc_pipes.h"
