// The start-up sequence and the life of the process; returns the exit status.
#pragma once

namespace dv {

int runProgram();

}  // namespace dv
