/*
 * Puts the adaptive models back to even odds; encoder and decoder must start from equal counts to
 * stay in step.
 */
#include "bitstream/models.h"

namespace zavro {

void ModelSet::resetAllModels() {
    auto reset = [](auto& array) { resetModels(array.data(), array.size()); };
    auto resetCoef = [&](auto& set) {
        reset(set.significance);
        reset(set.last);
        reset(set.firstMagnitude);
        reset(set.continuation);
    };
    // The arrays are listed by hand: one added to the class keeps its old counts unless it is
    // named here.
    reset(splitFlagModels);
    reset(mb16ModeModels);
    reset(mb16CodedModels);
    reset(block8TypeModelsV0);
    reset(block8TypeModelsV4);
    reset(lumaDcOffsetModels);
    reset(block8LsFlagModels);
    reset(block8ModeModels);
    reset(block8CodedModels);
    reset(block4LsFlagModels);
    reset(block4ModeModels);
    reset(block4CodedModels);
    reset(chromaModeModels);
    reset(chromaDcOffsetModels);
    reset(chromaCodedModelsCr);
    reset(chromaCodedModelsCb);
    // A set holds 2 * N + 10 models, so these five come to 520 + 136 + 40 + 40 + 136 = 872.
    resetCoef(coef16Models);
    resetCoef(coef8Models);
    resetCoef(coef4Models);
    resetCoef(coef4LsModels);
    resetCoef(coefChromaModels);
}

}  // namespace zavro
