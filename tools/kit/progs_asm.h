// Game-program assembler: writes program files that the engine's loader
// accepts, from a few lines of test code.
//
//   kit::ProgsBuilder b(kit::Layout::v112);
//   auto sum = b.NewGlobal("sum", TYPE_FLOAT);
//   auto main = b.Function("main");
//   b.Begin(main);
//   b.Store(sum, b.Float(0));
//   b.While([&] { return b.Op(OP_LT, sum, b.Float(10)); },
//           [&] { b.Emit(OP_ADDSTORE_F, b.Float(1), sum); });
//   b.End();
//   std::vector<uint8_t> file = b.Bytes();
//
// Values are global words (Val). Globals and constants get their words at once
// (after the layout's named words); a function's parameters, locals and
// temporaries get theirs when the program is finished, one block per function.
// For broken files on purpose, take Finish()'s raw record model, change any
// record and serialise it, or patch the bytes with PatchHeader.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "progs/progdefs.h"
#include "progs/progs.h"

namespace kit {

enum class Layout { v111, v112 };

// The records of a program file exactly as stored.
struct ProgsFile {
    int32_t version = PROG_VERSION;
    int32_t crc = PROGHEADER_CRC;
    int32_t entity_fields = PR_MIN_ENTITY_FIELDS;
    std::vector<statement_t> statements;
    std::vector<def_t> globaldefs;
    std::vector<def_t> fielddefs;
    std::vector<function_t> functions;
    std::vector<char> strings;
    std::vector<eval_t> globals;

    // Header, statements, global defs, field defs, functions, strings, globals,
    // each table 4-aligned; the header's offsets and counts follow the tables.
    std::vector<uint8_t> Bytes() const;
};

// Overwrites header word `word` (0 version .. 14 entity_fields) of a file.
void PatchHeader(std::vector<uint8_t>& file, int word, int32_t value);

struct Val {
    int32_t word = 0;  // global word, or the local's number inside func
    value_type_t type = TYPE_VOID;
    int32_t func = -1;  // -1: a global; else the function owning the local
};

struct Func {
    int32_t index = 0;
};

struct Field {
    int32_t word = 0;
    value_type_t type = TYPE_FLOAT;
};

struct Label {
    int32_t id = -1;
};

class ProgsBuilder {
public:
    explicit ProgsBuilder(Layout layout = Layout::v112);

    Layout layout() const { return layout_; }
    // String table index of a text (the same text gives the same index).
    int32_t String(std::string_view s);

    // --- globals and constants ---------------------------------------------
    Val Global(GlobalVar g) const;  // a named word of the layout
    Val NewGlobal(const std::string& name, value_type_t type, bool save = false);
    Val Float(float v);
    Val Vector(float x, float y, float z);
    Val Str(std::string_view s);  // a string constant
    Val FuncConst(Func f);
    Val FieldConst(Field f);
    Val Raw(value_type_t type, int32_t bits);  // a constant word of any type
    // An array of n elements: its bound word (n - 1, an int32) comes first;
    // the result is element 0.
    Val Array(const std::string& name, value_type_t type, int n);
    void SetFloat(Val g, float v);
    void SetInt(Val g, int32_t v);
    void SetVector(Val g, float x, float y, float z);
    void SetFunc(GlobalVar g, Func f);  // e.g. client_spawn

    // --- entity fields -------------------------------------------------------
    Field EngineField(FieldVar f) const;
    Field NewField(const std::string& name, value_type_t type);

    // --- functions -----------------------------------------------------------
    // Parameters are value types (vectors take 3 words); ret is the result type.
    Func Builtin(const std::string& name, int slot, std::initializer_list<value_type_t> params = {},
                 value_type_t ret = TYPE_VOID);
    Func Function(const std::string& name, std::initializer_list<value_type_t> params = {},
                  value_type_t ret = TYPE_VOID);
    value_type_t ResultType(Func f) const { return funcs_.at(f.index).ret; }

    // Emission goes into one function at a time, between Begin and End (which
    // adds a final DONE).
    void Begin(Func f);
    void End();
    Val Param(int i) const;
    Val Local(value_type_t type);

    // --- statements -----------------------------------------------------------
    // Any opcode with its three operands (an unused operand stays 0).
    int Emit(uint16_t op, Val a = {}, Val b = {}, Val c = {});
    // The same with a branch operand in a, b or c (by the opcode's table).
    int EmitBranch(uint16_t op, Label to, Val a = {}, Val b = {});
    // The result of op on a and b in a new temporary (vector or float).
    Val Op(uint16_t op, Val a, Val b = {});
    void Store(Val dst, Val src);
    Val LoadField(Val ent, Field f);
    void StoreField(Val ent, Field f, Val v);
    Val Address(Val ent, Field f);  // pointer to the field
    Val Fetch(Val array, Val index);  // array element (by the array's type)
    // Call with arguments 0..8; the result (if the function has one) is copied
    // into a new temporary.
    Val Call(Func f, std::initializer_list<Val> args = {});
    Val CallValue(Val fn, value_type_t ret, std::initializer_list<Val> args = {});
    // The same with arguments made at run time (tables of cases).
    Val CallList(Func f, const std::vector<Val>& args);
    void Return(Val v = {});

    Label NewLabel();
    void Place(Label l);
    Label Here();
    void Goto(Label l);
    void If(Val cond, const std::function<void()>& then_part,
            const std::function<void()>& else_part = nullptr);
    void While(const std::function<Val()>& cond, const std::function<void()>& body);

    // Statement index the next Emit gets.
    int NextStatement() const { return static_cast<int>(file_.statements.size()); }
    // The final global word of a value (locals only after Finish).
    int WordOf(Val v) const;

    // Lays out the locals, resolves the branches and returns the records.
    const ProgsFile& Finish();
    std::vector<uint8_t> Bytes() { return Finish().Bytes(); }

private:
    struct FuncInfo {
        std::vector<value_type_t> params;
        value_type_t ret = TYPE_VOID;
        int local_words = 0;
        bool builtin = false;
    };
    struct Fixup {
        int statement;
        int operand;  // 0 a, 1 b, 2 c
        Val val;
    };
    struct BranchFixup {
        int statement;
        int operand;
        int label;
    };

    int32_t AllocGlobal(int words);
    void AddGlobalDef(const std::string& name, value_type_t type, int word, bool save);
    Val Constant(value_type_t type, const int32_t* bits, int words);
    void SetOperand(int statement, int operand, Val v);
    Val Temp(value_type_t type) { return Local(type); }
    Val CallArgs(Val fn, value_type_t ret, const Val* args, int count);

    Layout layout_;
    ProgsFile file_;
    bool finished_ = false;
    std::map<std::string, int32_t, std::less<>> strings_;
    std::map<std::vector<int32_t>, int32_t> constants_;  // {type, bits...} -> word
    std::vector<FuncInfo> funcs_;
    int current_ = -1;
    std::vector<Fixup> fixups_;
    std::vector<BranchFixup> branches_;
    std::vector<int> labels_;  // statement index, -1 until placed
    int next_field_ = PR_MIN_ENTITY_FIELDS;
};

} // namespace kit
