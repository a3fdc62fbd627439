#pragma once

// Exported by the library for its users; it has no fields and no operations.
class HostUtils {};
