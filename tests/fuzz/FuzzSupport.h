// Shared set-up of the fuzz targets: logging goes nowhere (a folder that
// cannot be made), and each target writes its input to a private file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// Once per process: quiet logging and a private scratch folder (ends in "/").
const std::string& Scratch();
// Writes the input to Scratch() + name and returns the path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);

}  // namespace fuzzing
