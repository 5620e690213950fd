// The drone's equation chunks: the statement sequence of its equations cut
// into routines of bounded size, called in this order by the equation
// driver. Every chunk keeps the section protocol (section_protocol.hpp): it
// works only while its gate holds, continues the section that is open and
// opens the next sections by storing their gates.
#pragma once

#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

inline constexpr int kEquationChunks = 37;

void equationChunk01(EquationFrame& f);
void equationChunk02(EquationFrame& f);
void equationChunk03(EquationFrame& f);
void equationChunk04(EquationFrame& f);
void equationChunk05(EquationFrame& f);
void equationChunk06(EquationFrame& f);
void equationChunk07(EquationFrame& f);
void equationChunk08(EquationFrame& f);
void equationChunk09(EquationFrame& f);
// Ends the constant section with its tail and opens the bound parameters.
void equationChunk10(EquationFrame& f);
// equationChunk11 and equationChunk12: bound_parameter_section.hpp.
void equationChunk13(EquationFrame& f);
void equationChunk14(EquationFrame& f);
void equationChunk15(EquationFrame& f);
void equationChunk16(EquationFrame& f);
void equationChunk17(EquationFrame& f);
void equationChunk18(EquationFrame& f);
void equationChunk19(EquationFrame& f);
void equationChunk20(EquationFrame& f);
void equationChunk21(EquationFrame& f);
void equationChunk22(EquationFrame& f);
void equationChunk23(EquationFrame& f);
void equationChunk24(EquationFrame& f);
void equationChunk25(EquationFrame& f);
void equationChunk26(EquationFrame& f);
void equationChunk27(EquationFrame& f);
void equationChunk28(EquationFrame& f);
void equationChunk29(EquationFrame& f);
void equationChunk30(EquationFrame& f);
void equationChunk31(EquationFrame& f);
void equationChunk32(EquationFrame& f);
void equationChunk33(EquationFrame& f);
void equationChunk34(EquationFrame& f);
void equationChunk35(EquationFrame& f);
void equationChunk36(EquationFrame& f);
void equationChunk37(EquationFrame& f);

}  // namespace altivex::drone
