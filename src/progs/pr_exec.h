// The bytecode interpreter: runs functions of the loaded game program.
#pragma once

#include <array>
#include <cstdint>

#include "progs/progs.h"

constexpr int MAX_STACK_DEPTH = 32;
constexpr int LOCALSTACK_SIZE = 2048;
constexpr int PR_MAX_BUILTINS = 114;
constexpr int PR_STATEMENT_BUDGET = 100000;

// A builtin: no parameters, no result; arguments in parm0..parm7, the result
// in return_value, the argument count in pr_argc.
using builtin_t = void (*)();

struct pr_frame_t {
    int32_t statement;
    function_t* function;
};

extern pr_frame_t pr_stack[MAX_STACK_DEPTH];
extern int pr_depth;
extern int32_t localstack[LOCALSTACK_SIZE];
extern int localstack_used;
extern function_t* pr_xfunction;
extern int pr_xstatement;
extern int pr_trace;
extern int pr_argc;
// The builtin table (pr_builtin, 114 slots); an empty slot is refused.
extern const builtin_t* pr_builtins;
extern int pr_numbuiltins;
// Set by the loader when a statement holds an opcode of 105 or more (each is
// refused when it runs).
extern int pr_unknown_opcodes;

inline constexpr std::array<const char*, OP_COUNT> pr_opnames = [] {
    std::array<const char*, OP_COUNT> t{};
    for (int i = 0; i < OP_COUNT; i++)
        t[i] = pr_opinfo[i].name;
    return t;
}();

void PR_ExecuteProgram(int fnum);
[[noreturn]] void PR_RunError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void PR_TraceStatement(const statement_t* s);
void PR_PrintCallStack();
void PR_Profile_f();
// Empties both stacks and forgets the running function (program release).
void PR_ResetExecution();
