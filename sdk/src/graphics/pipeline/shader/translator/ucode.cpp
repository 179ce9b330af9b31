// The two ALU opcode tables, one row per opcode.
#include "duv/graphics/ucode.h"

namespace duv::graphics {

namespace {

// Rows are found by position alone, so each must stay at the index equal to its opcode. The three
// numbers are component masks, one per operand, with bit 0 for x up to bit 3 for w, and 0 marks an
// operand the opcode doesn't take. For example, dp2add has {3, 3, 1}: x and y of the first two
// operands, then only x of the third. In dst, 6 selects y and z, and 10 selects y and w.
constexpr AluVectorOpcodeInfo kAluVectorOpcodes[32] = {
    {"add", {15, 15, 0}, 0},
    {"mul", {15, 15, 0}, 0},
    {"max", {15, 15, 0}, 0},
    {"min", {15, 15, 0}, 0},
    {"seq", {15, 15, 0}, 0},
    {"sgt", {15, 15, 0}, 0},
    {"sge", {15, 15, 0}, 0},
    {"sne", {15, 15, 0}, 0},
    {"frc", {15, 0, 0}, 0},
    {"trunc", {15, 0, 0}, 0},
    {"floor", {15, 0, 0}, 0},
    {"mad", {15, 15, 15}, 0},
    {"cndeq", {15, 15, 15}, 0},
    {"cndge", {15, 15, 15}, 0},
    {"cndgt", {15, 15, 15}, 0},
    {"dp4", {15, 15, 0}, 0},
    {"dp3", {7, 7, 0}, 0},
    {"dp2add", {3, 3, 1}, 0},
    {"cube", {15, 15, 0}, 0},
    {"max4", {15, 0, 0}, 0},
    {"setp_eq_push", {9, 9, 0}, kAluOpSetsPredicate},
    {"setp_ne_push", {9, 9, 0}, kAluOpSetsPredicate},
    {"setp_gt_push", {9, 9, 0}, kAluOpSetsPredicate},
    {"setp_ge_push", {9, 9, 0}, kAluOpSetsPredicate},
    {"kill_eq", {15, 15, 0}, kAluOpKills},
    {"kill_gt", {15, 15, 0}, kAluOpKills},
    {"kill_ge", {15, 15, 0}, kAluOpKills},
    {"kill_ne", {15, 15, 0}, kAluOpKills},
    {"dst", {6, 10, 0}, 0},
    {"maxa", {15, 15, 0}, kAluOpWritesAddress},
    {"opcode_30", {0, 0, 0}, 0},
    {"opcode_31", {0, 0, 0}, 0},
};

// The number after the name is the operand count. The bool is true where one operand supplies two
// components: adds sums two parts of its operand, while adds_prev takes its other input from the
// previous scalar result and so has false. The names mulsc, addsc and subsc each fill two adjacent
// rows, so a name can't be turned back into a unique opcode. Numbered filler rows such as
// opcode_41 keep later entries at their right index.
constexpr AluScalarOpcodeInfo kAluScalarOpcodes[64] = {
    {"adds", 1, true, 0},
    {"adds_prev", 1, false, 0},
    {"muls", 1, true, 0},
    {"muls_prev", 1, false, 0},
    {"muls_prev2", 1, true, 0},
    {"maxs", 1, true, 0},
    {"mins", 1, true, 0},
    {"seqs", 1, false, 0},
    {"sgts", 1, false, 0},
    {"sges", 1, false, 0},
    {"snes", 1, false, 0},
    {"frcs", 1, false, 0},
    {"truncs", 1, false, 0},
    {"floors", 1, false, 0},
    {"exp", 1, false, 0},
    {"logc", 1, false, 0},
    {"log", 1, false, 0},
    {"rcpc", 1, false, 0},
    {"rcpf", 1, false, 0},
    {"rcp", 1, false, 0},
    {"rsqc", 1, false, 0},
    {"rsqf", 1, false, 0},
    {"rsq", 1, false, 0},
    {"maxas", 1, true, kAluOpWritesAddress},
    {"maxasf", 1, true, kAluOpWritesAddress},
    {"subs", 1, true, 0},
    {"subs_prev", 1, false, 0},
    {"setp_eq", 1, false, kAluOpSetsPredicate},
    {"setp_ne", 1, false, kAluOpSetsPredicate},
    {"setp_gt", 1, false, kAluOpSetsPredicate},
    {"setp_ge", 1, false, kAluOpSetsPredicate},
    {"setp_inv", 1, false, kAluOpSetsPredicate},
    {"setp_pop", 1, false, kAluOpSetsPredicate},
    {"setp_clr", 0, false, kAluOpSetsPredicate},
    {"setp_rstr", 1, false, kAluOpSetsPredicate},
    {"kills_eq", 1, false, kAluOpKills},
    {"kills_gt", 1, false, kAluOpKills},
    {"kills_ge", 1, false, kAluOpKills},
    {"kills_ne", 1, false, kAluOpKills},
    {"kills_one", 1, false, kAluOpKills},
    {"sqrt", 1, false, 0},
    {"opcode_41", 0, false, 0},
    {"mulsc", 2, false, 0},
    {"mulsc", 2, false, 0},
    {"addsc", 2, false, 0},
    {"addsc", 2, false, 0},
    {"subsc", 2, false, 0},
    {"subsc", 2, false, 0},
    {"sin", 1, false, 0},
    {"cos", 1, false, 0},
    {"retain_prev", 0, false, 0},
    {"opcode_51", 0, false, 0},
    {"opcode_52", 0, false, 0},
    {"opcode_53", 0, false, 0},
    {"opcode_54", 0, false, 0},
    {"opcode_55", 0, false, 0},
    {"opcode_56", 0, false, 0},
    {"opcode_57", 0, false, 0},
    {"opcode_58", 0, false, 0},
    {"opcode_59", 0, false, 0},
    {"opcode_60", 0, false, 0},
    {"opcode_61", 0, false, 0},
    {"opcode_62", 0, false, 0},
    {"opcode_63", 0, false, 0},
};

}  // namespace

const AluVectorOpcodeInfo& GetAluVectorOpcodeInfo(uint32_t opcode) {
  // Keeps the low five bits, so the index can't leave the 32 rows; 33 wraps to 1 and yields mul.
  return kAluVectorOpcodes[opcode & 31];
}

// The reference points into a constant table with static storage, so it stays valid and callers
// need not copy the row.
const AluScalarOpcodeInfo& GetAluScalarOpcodeInfo(uint32_t opcode) {
  // Six bits match the 64 rows. An opcode with a filler row gives a numbered name and zero
  // operands, not an error.
  return kAluScalarOpcodes[opcode & 63];
}

}  // namespace duv::graphics
