// The game program file: on-disk records, value types and the opcode table.
// Shared by the loader, the interpreter and the fixture kit's assembler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int PROG_VERSION = 6;
constexpr int PROGHEADER_CRC_V111 = 38488;  // 1.11 program: global_struct_v111_t
constexpr int PROGHEADER_CRC = 26905;       // 1.12 program: global_struct_t

// One 32-bit word of the global block or of an entity's fields.
union eval_t {
    // Both members view the same 32 bits with no conversion: storing 1.0 in f and reading i gives
    // 0x3F800000, not 1.
    float f;
    int32_t i;
};
// Word numbers turn into byte offsets by a factor of 4 throughout, which holds only at this size.
static_assert(sizeof(eval_t) == 4);

// The file header: fifteen 32-bit values, mostly in pairs that locate a section and give its
// extent. Member order is the file format, so members cannot be moved or inserted.
struct progs_t {
    int32_t version;
    int32_t crc;
    int32_t statements_offset;
    int32_t statements_count;
    int32_t globaldefs_offset;
    int32_t globaldefs_count;
    int32_t fielddefs_offset;
    int32_t fielddefs_count;
    int32_t functions_offset;
    int32_t functions_count;
    int32_t strings_offset;
    int32_t strings_size;
    int32_t globals_offset;
    int32_t globals_count;
    int32_t entity_fields;
};
static_assert(sizeof(progs_t) == 60);

// Eight bytes for any opcode. The operands are stored unsigned, but a branch operand is a signed
// distance and must be read as int16_t: 0xFFFE means two statements back, not 65534 ahead.
// pr_opinfo tells which operands are branches.
struct statement_t {
    uint16_t op;
    uint16_t a, b, c;
};
static_assert(sizeof(statement_t) == 8);

// Shares the 16-bit type with the value type, so it must be masked off first: 0x8002 & 0x7FFF
// leaves 2, TYPE_FLOAT.
constexpr uint16_t DEF_SAVE = 1u << 15;

// Serves both the global and the field definitions; which table the record came from decides what
// offset counts.
struct def_t {
    uint16_t type;    // value_type_t in bits 0..14, DEF_SAVE in bit 15
    uint16_t offset;  // global word, or field word inside edict_fields_t
    int32_t name;     // string index
};
static_assert(sizeof(def_t) == 8);

constexpr int MAX_PARMS = 8;

struct function_t {
    int32_t first_statement;  // -n: builtin n
    int32_t parm_start;
    int32_t local_count;
    int32_t profile;
    int32_t name;
    int32_t file;
    int32_t parm_count;
    // Eight bytes are present whatever parm_count says. Seven 32-bit values and these eight bytes
    // give the 36 bytes checked below.
    uint8_t parm_size[MAX_PARMS];
};
static_assert(sizeof(function_t) == 36);

// The values are stored in the file's definitions and also index type_size, so both must change
// together.
enum value_type_t : int {
    TYPE_VOID = 0,
    TYPE_STRING = 1,
    TYPE_FLOAT = 2,
    TYPE_VECTOR = 3,
    TYPE_ENTITY = 4,
    TYPE_FIELD = 5,
    TYPE_FUNCTION = 6,
    TYPE_POINTER = 7,
};

// Sizes in 32-bit words, not bytes, indexed by value_type_t. Clear DEF_SAVE before indexing: a
// saved vector has the type 0x8003, far past the eight entries.
inline constexpr std::array<int, 8> type_size = {1, 1, 1, 3, 1, 1, 1, 1};

// Opcodes, numbered as the program file stores them.
enum opcode_t : uint16_t {
    // Numbering is implicit from 0, so an opcode inserted or moved renumbers those after it and
    // breaks the match with program files. The count check below notices an insertion but not a
    // swap.
    OP_DONE, OP_MUL_F, OP_MUL_V, OP_MUL_FV, OP_MUL_VF, OP_DIV_F,
    OP_ADD_F, OP_ADD_V, OP_SUB_F, OP_SUB_V,
    OP_EQ_F, OP_EQ_V, OP_EQ_S, OP_EQ_E, OP_EQ_FNC,
    OP_NE_F, OP_NE_V, OP_NE_S, OP_NE_E, OP_NE_FNC,
    OP_LE, OP_GE, OP_LT, OP_GT,
    OP_LOAD_F, OP_LOAD_V, OP_LOAD_S, OP_LOAD_ENT, OP_LOAD_FLD, OP_LOAD_FNC,
    OP_ADDRESS,
    OP_STORE_F, OP_STORE_V, OP_STORE_S, OP_STORE_ENT, OP_STORE_FLD, OP_STORE_FNC,
    OP_STOREP_F, OP_STOREP_V, OP_STOREP_S, OP_STOREP_ENT, OP_STOREP_FLD, OP_STOREP_FNC,
    OP_RETURN,
    OP_NOT_F, OP_NOT_V, OP_NOT_S, OP_NOT_ENT, OP_NOT_FNC,
    OP_IF, OP_IFNOT,
    // These nine must stay consecutive, 51 to 59, because the table below reaches them as OP_CALL0
    // + k.
    OP_CALL0, OP_CALL1, OP_CALL2, OP_CALL3, OP_CALL4, OP_CALL5, OP_CALL6, OP_CALL7, OP_CALL8,
    OP_STATE, OP_GOTO, OP_AND, OP_OR, OP_BITAND, OP_BITOR,
    OP_MULSTORE_F, OP_MULSTORE_V, OP_MULSTOREP_F, OP_MULSTOREP_V,
    OP_DIVSTORE_F, OP_DIVSTOREP_F,
    OP_ADDSTORE_F, OP_ADDSTORE_V, OP_ADDSTOREP_F, OP_ADDSTOREP_V,
    OP_SUBSTORE_F, OP_SUBSTORE_V, OP_SUBSTOREP_F, OP_SUBSTOREP_V,
    OP_FETCH_GBL_F, OP_FETCH_GBL_V, OP_FETCH_GBL_S, OP_FETCH_GBL_E, OP_FETCH_GBL_FNC,
    OP_CSTATE, OP_CWSTATE, OP_THINKTIME,
    OP_BITSET, OP_BITSETP, OP_BITCLR, OP_BITCLRP,
    OP_RAND0, OP_RAND1, OP_RAND2, OP_RANDV0, OP_RANDV1, OP_RANDV2,
    OP_SWITCH_F, OP_SWITCH_V, OP_SWITCH_S, OP_SWITCH_E, OP_SWITCH_FNC,
    OP_CASE, OP_CASERANGE,
    OP_COUNT
};
static_assert(OP_COUNT == 105);

// What each operand of an opcode is, for load-time checks and the assembler.
enum operand_kind_t : uint8_t {
    OPK_NONE,    // unused; the assembler writes 0, the loader does not look
    OPK_WORD,    // one global word
    OPK_VECTOR,  // three global words
    OPK_BRANCH,  // signed distance from the branching statement
};

// The kinds give the width an operand touches: a bounds check on OPK_VECTOR has to cover the word
// and the two after it.
struct opcode_info_t {
    const char* name;  // as tracing prints it
    operand_kind_t a, b, c;
};

namespace progs_detail {
// Short aliases that keep the table readable. The namespace stops these one-letter names from
// spilling into files that include this header.
constexpr operand_kind_t N = OPK_NONE, W = OPK_WORD, V = OPK_VECTOR, B = OPK_BRANCH;
}

// A lambda called on the spot fills the table during compilation, so it is ready before any
// start-up code runs.
inline constexpr std::array<opcode_info_t, OP_COUNT> pr_opinfo = [] {
    using namespace progs_detail;
    // Zeroed first: an opcode without a set line would keep a null name and three OPK_NONE
    // operands.
    std::array<opcode_info_t, OP_COUNT> t{};
    // Stores by opcode number, so the order of the calls below does not matter. A later call for
    // the same opcode would replace the earlier one.
    auto set = [&](int op, const char* name, operand_kind_t a, operand_kind_t b, operand_kind_t c) {
        t[op] = {name, a, b, c};
    };
    set(OP_DONE, "DONE", V, N, N);
    set(OP_MUL_F, "MUL_F", W, W, W);
    set(OP_MUL_V, "MUL_V", V, V, W);
    set(OP_MUL_FV, "MUL_FV", W, V, V);
    set(OP_MUL_VF, "MUL_VF", V, W, V);
    set(OP_DIV_F, "DIV", W, W, W);
    set(OP_ADD_F, "ADD_F", W, W, W);
    set(OP_ADD_V, "ADD_V", V, V, V);
    set(OP_SUB_F, "SUB_F", W, W, W);
    set(OP_SUB_V, "SUB_V", V, V, V);
    set(OP_EQ_F, "EQ_F", W, W, W);
    set(OP_EQ_V, "EQ_V", V, V, W);
    set(OP_EQ_S, "EQ_S", W, W, W);
    set(OP_EQ_E, "EQ_E", W, W, W);
    set(OP_EQ_FNC, "EQ_FNC", W, W, W);
    set(OP_NE_F, "NE_F", W, W, W);
    set(OP_NE_V, "NE_V", V, V, W);
    set(OP_NE_S, "NE_S", W, W, W);
    set(OP_NE_E, "NE_E", W, W, W);
    set(OP_NE_FNC, "NE_FNC", W, W, W);
    set(OP_LE, "LE", W, W, W);
    set(OP_GE, "GE", W, W, W);
    set(OP_LT, "LT", W, W, W);
    set(OP_GT, "GT", W, W, W);
    // Relies on the six load opcodes being consecutive. They share one printed name, so a trace
    // does not tell them apart; just the vector load has a three-word result in c.
    for (int op = OP_LOAD_F; op <= OP_LOAD_FNC; op++)
        set(op, "INDIRECT", W, W, op == OP_LOAD_V ? V : W);
    set(OP_ADDRESS, "ADDRESS", W, W, W);
    set(OP_STORE_F, "STORE_F", W, W, N);
    set(OP_STORE_V, "STORE_V", V, V, N);
    set(OP_STORE_S, "STORE_S", W, W, N);
    set(OP_STORE_ENT, "STORE_ENT", W, W, N);
    set(OP_STORE_FLD, "STORE_FLD", W, W, N);
    set(OP_STORE_FNC, "STORE_FNC", W, W, N);
    set(OP_STOREP_F, "STOREP_F", W, W, N);
    set(OP_STOREP_V, "STOREP_V", V, W, N);
    set(OP_STOREP_S, "STOREP_S", W, W, N);
    set(OP_STOREP_ENT, "STOREP_ENT", W, W, N);
    set(OP_STOREP_FLD, "STOREP_FLD", W, W, N);
    set(OP_STOREP_FNC, "STOREP_FNC", W, W, N);
    set(OP_RETURN, "RETURN", V, N, N);
    set(OP_NOT_F, "NOT_F", W, N, W);
    set(OP_NOT_V, "NOT_V", V, N, W);
    set(OP_NOT_S, "NOT_S", W, N, W);
    set(OP_NOT_ENT, "NOT_ENT", W, N, W);
    set(OP_NOT_FNC, "NOT_FNC", W, N, W);
    set(OP_IF, "IF", W, B, N);
    set(OP_IFNOT, "IFNOT", W, B, N);
    constexpr const char* calls[9] = {"CALL0", "CALL1", "CALL2", "CALL3", "CALL4",
                                      "CALL5", "CALL6", "CALL7", "CALL8"};
    // Operand a is the function's word; b and c carry the first two arguments. CALL0 becomes W, N,
    // N, CALL1 W, V, N, and CALL2 to CALL8 W, V, V, since a statement has no room for a third
    // argument. Arguments count as vectors whatever their type.
    for (int k = 0; k <= 8; k++)
        set(OP_CALL0 + k, calls[k], W, k >= 1 ? V : N, k >= 2 ? V : N);
    set(OP_STATE, "STATE", W, W, N);
    set(OP_GOTO, "GOTO", B, N, N);
    set(OP_AND, "AND", W, W, W);
    set(OP_OR, "OR", W, W, W);
    set(OP_BITAND, "BITAND", W, W, W);
    set(OP_BITOR, "BITOR", W, W, W);
    set(OP_MULSTORE_F, "OP_MULSTORE_F", W, W, N);
    set(OP_MULSTORE_V, "OP_MULSTORE_V", W, V, N);
    set(OP_MULSTOREP_F, "OP_MULSTOREP_F", W, W, W);
    set(OP_MULSTOREP_V, "OP_MULSTOREP_V", W, W, V);
    set(OP_DIVSTORE_F, "OP_DIVSTORE_F", W, W, N);
    set(OP_DIVSTOREP_F, "OP_DIVSTOREP_F", W, W, W);
    set(OP_ADDSTORE_F, "OP_ADDSTORE_F", W, W, N);
    set(OP_ADDSTORE_V, "OP_ADDSTORE_V", V, V, N);
    set(OP_ADDSTOREP_F, "OP_ADDSTOREP_F", W, W, W);
    set(OP_ADDSTOREP_V, "OP_ADDSTOREP_V", V, W, V);
    set(OP_SUBSTORE_F, "OP_SUBSTORE_F", W, W, N);
    set(OP_SUBSTORE_V, "OP_SUBSTORE_V", V, V, N);
    set(OP_SUBSTOREP_F, "OP_SUBSTOREP_F", W, W, W);
    set(OP_SUBSTOREP_V, "OP_SUBSTOREP_V", V, W, V);
    set(OP_FETCH_GBL_F, "OP_FETCH_GBL_F", W, W, W);
    set(OP_FETCH_GBL_V, "OP_FETCH_GBL_V", W, W, V);
    set(OP_FETCH_GBL_S, "OP_FETCH_GBL_S", W, W, W);
    set(OP_FETCH_GBL_E, "OP_FETCH_GBL_E", W, W, W);
    set(OP_FETCH_GBL_FNC, "OP_FETCH_GBL_FNC", W, W, W);
    set(OP_CSTATE, "OP_CSTATE", W, W, N);
    set(OP_CWSTATE, "OP_CWSTATE", W, W, N);
    set(OP_THINKTIME, "OP_THINKTIME", W, W, N);
    set(OP_BITSET, "OP_BITSET", W, W, N);
    set(OP_BITSETP, "OP_BITSETP", W, W, N);
    set(OP_BITCLR, "OP_BITCLR", W, W, N);
    set(OP_BITCLRP, "OP_BITCLRP", W, W, N);
    set(OP_RAND0, "OP_RAND0", N, N, N);
    set(OP_RAND1, "OP_RAND1", W, N, N);
    set(OP_RAND2, "OP_RAND2", W, W, N);
    set(OP_RANDV0, "OP_RANDV0", N, N, N);
    set(OP_RANDV1, "OP_RANDV1", V, N, N);
    set(OP_RANDV2, "OP_RANDV2", V, V, N);
    set(OP_SWITCH_F, "OP_SWITCH_F", W, B, N);
    set(OP_SWITCH_V, "OP_SWITCH_V", W, B, N);
    set(OP_SWITCH_S, "OP_SWITCH_S", W, B, N);
    set(OP_SWITCH_E, "OP_SWITCH_E", W, B, N);
    set(OP_SWITCH_FNC, "OP_SWITCH_FNC", W, B, N);
    set(OP_CASE, "OP_CASE", W, B, N);
    set(OP_CASERANGE, "OP_CASERANGE", W, W, B);
    return t;
}();
