// The false-alarm guards: a light change (a large share of the area's cells moving in one pass)
// is not movement, a trigger condition must hold on several consecutive passes, and objects of
// too few cells are neither counted nor framed. At their defaults (0, 1 and 1) they change
// nothing, pass for pass.
#pragma once

#include <cstdint>

#include "detection_pass.h"

// Passes after a light change that stay quiet as well: the next pass already compares with a
// frame of the new light, but a camera's exposure takes a moment to settle; with the averaged
// background the ten frames of the ring must all have been taken in the new light first.
inline constexpr int32_t kQuietPassesAfterLightChange = 2;
inline constexpr int32_t kQuietPassesAfterLightChangeAveraged = 11;

// Cells the cell stage classifies that hold at least one pixel of the detection area (the mask's
// red byte not 0): the cells that can move at all.
int32_t CountAreaCells(const DetectionRecord& app, int width, int height);

// After the cell stage, with the frame lock held: marks a light change (at least
// m_nLightChangeRate percent of the area's cells moving) and the quiet passes after one in
// state.bLightChange. With the guard at 0 nothing is ever marked.
void RunLightChangeGuard(const DetectionRecord& app, PassState& state, int width, int height);

// Whether an object has at least m_nMinObjectCells cells: only those are counted and framed.
bool IsCountedObject(const DetectionRecord& app, const DetectedObject& object);

// The object count of the last pass: nLabelEnd - 2 when every object counts, else the objects
// of the table that count.
int32_t CountedObjects(const DetectionRecord& app, const PassState& state);

// The passes on which a trigger condition must hold in a row (below 1 counts as 1).
int32_t NeededMovingPasses(const DetectionRecord& app);
