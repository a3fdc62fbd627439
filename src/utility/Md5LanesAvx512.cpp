// Built with -mavx512f (CMakeLists.txt): sixteen texts in step.
#include "utility/Md5LanesKernel.h"

void md5LanesAvx512(Md5LaneJob* jobs, std::uint64_t count) {
    using Lanes = std::uint32_t __attribute__((vector_size(64)));
    runLanes<Lanes, 16>(jobs, static_cast<std::size_t>(count), 4);
}
