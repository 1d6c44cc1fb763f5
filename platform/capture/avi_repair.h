// Repair of an AVI file whose writing stopped part-way (a full disk): what was written is
// made readable in place.
#pragma once

#include <string>

// Makes the AVI file at path readable again after its writing stopped part-way: drops a cut
// last chunk and writes the sizes and the frame count into the headers, in place (the file
// never grows). False when the file is not an AVI file with a movie list.
bool RepairTruncatedAvi(const std::string& path);
