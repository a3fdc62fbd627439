// Built with -mavx2 (CMakeLists.txt): eight texts in step.
#include "utility/Md5LanesKernel.h"

void md5LanesAvx2(Md5LaneJob* jobs, std::uint64_t count) {
    using Lanes = std::uint32_t __attribute__((vector_size(32)));
    runLanes<Lanes, 8>(jobs, static_cast<std::size_t>(count), 2);
}
