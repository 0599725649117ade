// The start of the package's modules, in their order.
#pragma once

namespace SunRPCRuntimePrivate {
void StartAuth();
void StartUDP();
}  // namespace SunRPCRuntimePrivate
