// What a fresh machine holds under HKEY_LOCAL_MACHINE: the key
// SOFTWARE\Microsoft\Windows\CurrentVersion with the values Windows puts there,
// among them a "ProductId" derived from this machine's identity.
#pragma once

#include <string>
#include <string_view>

#include "platform/linux/registry_tree.h"

namespace registry {

// The product id for a machine id: the 32 hexadecimal digits of
// /etc/machine-id read as one 128-bit number, its last 20 decimal digits
// (the number modulo 10^20, with leading zeros) grouped 5-3-7-5 like a Windows
// product id: "ddddd-ddd-ddddddd-ddddd". A machine id that is not 32
// hexadecimal digits gives "00000-000-0000000-00000".
std::string productIdFromMachineId(std::string_view machineId);

// The product id of this machine, from /etc/machine-id.
std::string machineProductId();

// A new HKEY_LOCAL_MACHINE hive.
Key freshMachineHive();

}  // namespace registry
