/*
 * Defines the special members where LsWorkspace is a complete type, which unique_ptr needs in
 * order to delete it.
 */
#include "predict/prediction_buffers.h"

#include "predict/ls_workspace.h"

namespace zavro {

PredictionBuffers::PredictionBuffers() = default;
PredictionBuffers::~PredictionBuffers() = default;
PredictionBuffers::PredictionBuffers(PredictionBuffers&&) noexcept = default;
PredictionBuffers& PredictionBuffers::operator=(PredictionBuffers&&) noexcept = default;

}  // namespace zavro
