/*
 * Assembles a progs file in memory: callers declare globals, fields and functions, emit statements
 * between Begin and End, and call Finish to get a ProgsFile, which Bytes() serialises. A Val names
 * a word of the globals; with func -1 the word is absolute, otherwise it counts from the start of
 * that function's own block. Those blocks get their place only in Finish, so operands that name
 * locals, and branches to labels, are recorded as fixups while code is emitted and filled in
 * there.
 */
#include "kit/progs_asm.h"

#include <stdexcept>

#include "kit/bytes.h"

namespace kit {

// Reserves a zeroed header, appends the tables one by one, and fills in the header as positions
// and counts become known. Each table has its offset in one header word and its count in the next:
// statements use word 2 and word 3, which is byte 12.
std::vector<uint8_t> ProgsFile::Bytes() const
{
    ByteWriter w;
    w.zeros(sizeof(progs_t));
    // Aligns before taking the size, so the recorded offset is that of the table and not of its
    // padding. This matters most after the strings, whose total length can be any number of bytes.
    auto table = [&](int word) {
        w.align(4);
        w.put_i32(4 * word, static_cast<int32_t>(w.size()));
    };
    table(2);
    for (const statement_t& s : statements) {
        w.u16(s.op);
        w.u16(s.a);
        w.u16(s.b);
        w.u16(s.c);
    }
    for (int t = 0; t < 2; t++) {
        table(t == 0 ? 4 : 6);
        for (const def_t& d : t == 0 ? globaldefs : fielddefs) {
            w.u16(d.type);
            w.u16(d.offset);
            w.i32(d.name);
        }
    }
    table(8);
    for (const function_t& f : functions) {
        w.i32(f.first_statement);
        w.i32(f.parm_start);
        w.i32(f.local_count);
        w.i32(f.profile);
        w.i32(f.name);
        w.i32(f.file);
        w.i32(f.parm_count);
        w.bytes(f.parm_size, MAX_PARMS);
    }
    table(10);
    w.bytes(strings.data(), strings.size());
    table(12);
    for (const eval_t& g : globals)
        w.i32(g.i);
    w.put_i32(0, version);
    w.put_i32(4, crc);
    w.put_i32(12, static_cast<int32_t>(statements.size()));
    w.put_i32(20, static_cast<int32_t>(globaldefs.size()));
    w.put_i32(28, static_cast<int32_t>(fielddefs.size()));
    w.put_i32(36, static_cast<int32_t>(functions.size()));
    w.put_i32(44, static_cast<int32_t>(strings.size()));
    w.put_i32(52, static_cast<int32_t>(globals.size()));
    w.put_i32(56, entity_fields);
    return w.data;
}

// Overwrites one little-endian header word in serialised bytes, which lets a caller make a file
// whose header disagrees with its contents. at() throws if the word lies beyond the end.
void PatchHeader(std::vector<uint8_t>& file, int word, int32_t value)
{
    for (int i = 0; i < 4; i++)
        file.at(4 * word + i) = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

static bool IsV111(Layout l) { return l == Layout::v111; }

ProgsBuilder::ProgsBuilder(Layout layout) : layout_(layout)
{
    file_.crc = IsV111(layout) ? PROGHEADER_CRC_V111 : PROGHEADER_CRC;
    String("");
    // The engine's globals take the first words of the table. They must be reserved before
    // anything calls AllocGlobal, which appends behind them.
    file_.globals.resize(IsV111(layout) ? PR_GLOBALS_V111 : PR_GLOBALS_V112);
    for (size_t i = 0; i < pr_global_layout.size(); i++) {
        int word = PR_GlobalWordIn(static_cast<GlobalVar>(i), IsV111(layout));
        // A negative word means the global does not exist in the chosen layout, so it gets no
        // definition.
        if (word >= 0)
            AddGlobalDef(pr_global_layout[i].name, pr_global_layout[i].type, word, false);
    }
    // Field definition 0 is a placeholder that the entity writers skip.
    file_.fielddefs.push_back({TYPE_VOID, 0, String("")});
    for (const field_layout_t& f : pr_field_layout) {
        file_.fielddefs.push_back({static_cast<uint16_t>(f.type), static_cast<uint16_t>(f.word),
                                   String(f.name)});
        // A vector field also gets three float definitions for its components: a vector "origin"
        // at word 10 would add origin_x, origin_y and origin_z at 10, 11 and 12.
        if (f.type == TYPE_VECTOR)
            for (int k = 0; k < 3; k++)
                file_.fielddefs.push_back({TYPE_FLOAT, static_cast<uint16_t>(f.word + k),
                                           String(std::string(f.name) + "_" + "xyz"[k])});
    }
    // functions and funcs_ grow in step, so one index serves both; Func.index relies on this.
    file_.functions.push_back(function_t{});  // function 0: none
    funcs_.push_back(FuncInfo{});
    file_.statements.push_back({OP_DONE, 0, 0, 0});  // statement 0 is never a function's start
}

// Returns the offset of the string in the string table. Equal strings are stored once, so equal
// text always has the same offset, and each is closed with a zero byte.
int32_t ProgsBuilder::String(std::string_view s)
{
    auto it = strings_.find(s);
    if (it != strings_.end())
        return it->second;
    int32_t at = static_cast<int32_t>(file_.strings.size());
    file_.strings.insert(file_.strings.end(), s.begin(), s.end());
    file_.strings.push_back(0);
    strings_.emplace(std::string(s), at);
    return at;
}

// Returns an index rather than a pointer, since a later resize may move the whole table.
int32_t ProgsBuilder::AllocGlobal(int words)
{
    int32_t at = static_cast<int32_t>(file_.globals.size());
    file_.globals.resize(file_.globals.size() + words);
    return at;
}

void ProgsBuilder::AddGlobalDef(const std::string& name, value_type_t type, int word, bool save)
{
    uint16_t t = static_cast<uint16_t>(type) | (save ? DEF_SAVE : 0);
    file_.globaldefs.push_back({t, static_cast<uint16_t>(word), String(name)});
}

// Throws for a global that the layout lacks, so no statement can be built on word -1.
Val ProgsBuilder::Global(GlobalVar g) const
{
    int word = PR_GlobalWordIn(g, IsV111(layout_));
    if (word < 0)
        throw std::logic_error("global not in this layout");
    return {word, pr_global_layout[static_cast<size_t>(g)].type, -1};
}

Val ProgsBuilder::NewGlobal(const std::string& name, value_type_t type, bool save)
{
    int32_t word = AllocGlobal(type_size[type]);
    AddGlobalDef(name, type, word, save);
    return {word, type, -1};
}

// Shares one slot between constants of the same type and bit pattern. The type is part of the key,
// so float 0 and string 0 stay apart. Because slots are shared, changing a constant through
// SetFloat or SetInt changes it for every statement that uses it.
Val ProgsBuilder::Constant(value_type_t type, const int32_t* bits, int words)
{
    std::vector<int32_t> key{type};
    key.insert(key.end(), bits, bits + words);
    auto it = constants_.find(key);
    if (it != constants_.end())
        return {it->second, type, -1};
    int32_t word = AllocGlobal(words);
    for (int i = 0; i < words; i++)
        file_.globals[word + i].i = bits[i];
    constants_.emplace(key, word);
    return {word, type, -1};
}

Val ProgsBuilder::Float(float v)
{
    eval_t e;
    e.f = v;
    return Constant(TYPE_FLOAT, &e.i, 1);
}

Val ProgsBuilder::Vector(float x, float y, float z)
{
    eval_t e[3];
    e[0].f = x;
    e[1].f = y;
    e[2].f = z;
    int32_t bits[3] = {e[0].i, e[1].i, e[2].i};
    return Constant(TYPE_VECTOR, bits, 3);
}

Val ProgsBuilder::Str(std::string_view s)
{
    int32_t i = String(s);
    return Constant(TYPE_STRING, &i, 1);
}

Val ProgsBuilder::FuncConst(Func f) { return Constant(TYPE_FUNCTION, &f.index, 1); }
Val ProgsBuilder::FieldConst(Field f) { return Constant(TYPE_FIELD, &f.word, 1); }
Val ProgsBuilder::Raw(value_type_t type, int32_t bits) { return Constant(type, &bits, 1); }

// Puts the highest valid index in the word just before the first element. An array of four floats
// takes five words: the bound 3, then the elements. The two allocations must stay adjacent, and
// the returned Val names the first element, not the bound.
Val ProgsBuilder::Array(const std::string& name, value_type_t type, int n)
{
    int32_t bound = AllocGlobal(1);
    file_.globals[bound].i = n - 1;
    int32_t first = AllocGlobal(type_size[type] * n);
    AddGlobalDef(name, type, first, false);
    return {first, type, -1};
}

// The setters give initial values in the file and emit no code. For a local they work only after
// Finish, because WordOf throws before that.
void ProgsBuilder::SetFloat(Val g, float v) { file_.globals.at(WordOf(g)).f = v; }
void ProgsBuilder::SetInt(Val g, int32_t v) { file_.globals.at(WordOf(g)).i = v; }
void ProgsBuilder::SetVector(Val g, float x, float y, float z)
{
    int w = WordOf(g);
    file_.globals.at(w).f = x;
    file_.globals.at(w + 1).f = y;
    file_.globals.at(w + 2).f = z;
}
void ProgsBuilder::SetFunc(GlobalVar g, Func f) { file_.globals.at(Global(g).word).i = f.index; }

Field ProgsBuilder::EngineField(FieldVar f) const
{
    const field_layout_t& e = pr_field_layout[static_cast<size_t>(f)];
    return {e.word, e.type};
}

// Takes the next free entity words, one for a scalar and three for a vector, and adds component
// definitions as the constructor does for engine fields. Finish stores the final next_field_ as
// the entity size.
Field ProgsBuilder::NewField(const std::string& name, value_type_t type)
{
    Field f{next_field_, type};
    next_field_ += type_size[type];
    file_.fielddefs.push_back({static_cast<uint16_t>(type), static_cast<uint16_t>(f.word), String(name)});
    if (type == TYPE_VECTOR)
        for (int k = 0; k < 3; k++)
            file_.fielddefs.push_back({TYPE_FLOAT, static_cast<uint16_t>(f.word + k),
                                       String(name + "_" + "xyz"[k])});
    return f;
}

static function_t MakeRecord(int32_t name, int32_t file, const std::vector<value_type_t>& params)
{
    if (params.size() > MAX_PARMS)
        throw std::logic_error("more than 8 parameters");
    function_t r{};
    r.name = name;
    r.file = file;
    r.parm_count = static_cast<int32_t>(params.size());
    // Sizes are in words, so a vector parameter counts 3 and a float 1.
    for (size_t i = 0; i < params.size(); i++)
        r.parm_size[i] = static_cast<uint8_t>(type_size[params[i]]);
    return r;
}

// A builtin has no statements; the negated slot in first_statement marks it as one, and Finish
// gives it no block of locals.
Func ProgsBuilder::Builtin(const std::string& name, int slot, std::initializer_list<value_type_t> params,
                           value_type_t ret)
{
    FuncInfo info{params, ret, 0, true};
    function_t r = MakeRecord(String(name), String("builtin"), info.params);
    r.first_statement = -slot;
    file_.functions.push_back(r);
    funcs_.push_back(info);
    return {static_cast<int32_t>(file_.functions.size() - 1)};
}

// Only declares the function, so others can call it before its body exists and it can call itself.
// The parameters take the first words of its local block, and locals follow them. The body comes
// later, between Begin and End.
Func ProgsBuilder::Function(const std::string& name, std::initializer_list<value_type_t> params,
                            value_type_t ret)
{
    FuncInfo info{params, ret, 0, false};
    for (value_type_t t : info.params)
        info.local_words += type_size[t];
    function_t r = MakeRecord(String(name), String("kit.qc"), info.params);
    r.first_statement = -1;  // set by Begin
    file_.functions.push_back(r);
    funcs_.push_back(info);
    return {static_cast<int32_t>(file_.functions.size() - 1)};
}

// Function bodies cannot nest, as the statements of one function must be contiguous and locals
// belong to current_.
void ProgsBuilder::Begin(Func f)
{
    if (current_ >= 0 || funcs_.at(f.index).builtin)
        throw std::logic_error("Begin: another function is open, or a builtin");
    current_ = f.index;
    file_.functions[f.index].first_statement = NextStatement();
}

void ProgsBuilder::End()
{
    // Closes the body even if it ends in a Return, so execution can never run on into the
    // statements of the next function.
    Emit(OP_DONE);
    current_ = -1;
}

// The word is relative to the function's block and found by adding up the sizes of the earlier
// parameters: with a vector and then a float, parameter 1 is at word 3.
Val ProgsBuilder::Param(int i) const
{
    const FuncInfo& info = funcs_.at(current_);
    int at = 0;
    for (int k = 0; k < i; k++)
        at += type_size[info.params.at(k)];
    return {at, info.params.at(i), current_};
}

// Each call extends the open function's block and nothing is reused, so two locals never share a
// word.
Val ProgsBuilder::Local(value_type_t type)
{
    if (current_ < 0)
        throw std::logic_error("Local outside a function");
    FuncInfo& info = funcs_[current_];
    Val v{info.local_words, type, current_};
    info.local_words += type_size[type];
    return v;
}

// Gives the absolute word in the globals. A local has none until Finish has assigned parm_start.
int ProgsBuilder::WordOf(Val v) const
{
    if (v.func < 0)
        return v.word;
    if (!finished_)
        throw std::logic_error("WordOf a local before Finish");
    return file_.functions.at(v.func).parm_start + v.word;
}

// Writes a global's word at once, but for a local stores 0 and records a fixup. A local is
// accepted only while its own function is open, since its word means nothing in another block.
void ProgsBuilder::SetOperand(int statement, int operand, Val v)
{
    statement_t& s = file_.statements[statement];
    uint16_t* ops[3] = {&s.a, &s.b, &s.c};
    if (v.func >= 0) {
        if (v.func != current_)
            throw std::logic_error("local of another function");
        fixups_.push_back({statement, operand, v});
        *ops[operand] = 0;
    } else {
        *ops[operand] = static_cast<uint16_t>(v.word);
    }
}

int ProgsBuilder::Emit(uint16_t op, Val a, Val b, Val c)
{
    if (current_ < 0)
        throw std::logic_error("Emit outside a function");
    int at = NextStatement();
    // The statement must exist before SetOperand runs, because that writes into it by index.
    file_.statements.push_back({op, 0, 0, 0});
    SetOperand(at, 0, a);
    SetOperand(at, 1, b);
    SetOperand(at, 2, c);
    return at;
}

// Uses the opcode table to find which operand is the branch and spreads a and b over the others in
// order. For a conditional jump with the branch in second place, the condition goes first and the
// branch slot stays 0 until Finish. The label need not be placed yet.
int ProgsBuilder::EmitBranch(uint16_t op, Label to, Val a, Val b)
{
    const opcode_info_t& info = pr_opinfo.at(op);
    const operand_kind_t kinds[3] = {info.a, info.b, info.c};
    Val given[2] = {a, b};
    Val ops[3];
    int branch = -1, next = 0;
    for (int k = 0; k < 3; k++) {
        if (kinds[k] == OPK_BRANCH)
            branch = k;
        else if (next < 2)
            ops[k] = given[next++];
    }
    if (branch < 0)
        throw std::logic_error("EmitBranch of an opcode without a branch");
    int at = Emit(op, ops[0], ops[1], ops[2]);
    branches_.push_back({at, branch, to.id});
    return at;
}

// Gives the type, and so the width, of the result an opcode writes. A new opcode with a vector
// result must be added here, or Op would reserve one word where three are written.
static value_type_t ResultOf(uint16_t op)
{
    switch (op) {
    case OP_ADD_V: case OP_SUB_V: case OP_MUL_FV: case OP_MUL_VF: case OP_LOAD_V:
    case OP_FETCH_GBL_V:
        return TYPE_VECTOR;
    default:
        return TYPE_FLOAT;
    }
}

Val ProgsBuilder::Op(uint16_t op, Val a, Val b)
{
    Val r = Temp(ResultOf(op));
    Emit(op, a, b, r);
    return r;
}

// Picks one opcode of a family by value type. Pointers share the entity variant, and types without
// a case of their own use the float one.
static uint16_t ByType(value_type_t t, uint16_t f, uint16_t v, uint16_t s, uint16_t e, uint16_t fld,
                       uint16_t fnc)
{
    switch (t) {
    case TYPE_VECTOR: return v;
    case TYPE_STRING: return s;
    case TYPE_ENTITY: case TYPE_POINTER: return e;
    case TYPE_FIELD: return fld;
    case TYPE_FUNCTION: return fnc;
    default: return f;
    }
}

// The destination's type selects the opcode, so storing to a vector copies three words. The source
// comes first in the statement.
void ProgsBuilder::Store(Val dst, Val src)
{
    Emit(ByType(dst.type, OP_STORE_F, OP_STORE_V, OP_STORE_S, OP_STORE_ENT, OP_STORE_FLD, OP_STORE_FNC),
         src, dst);
}

Val ProgsBuilder::LoadField(Val ent, Field f)
{
    Val r = Temp(f.type);
    Emit(ByType(f.type, OP_LOAD_F, OP_LOAD_V, OP_LOAD_S, OP_LOAD_ENT, OP_LOAD_FLD, OP_LOAD_FNC), ent,
         FieldConst(f), r);
    return r;
}

Val ProgsBuilder::Address(Val ent, Field f)
{
    Val p = Temp(TYPE_POINTER);
    Emit(OP_ADDRESS, ent, FieldConst(f), p);
    return p;
}

// Writing a field takes two statements: one computes the address of the field in the entity, the
// other stores through that pointer.
void ProgsBuilder::StoreField(Val ent, Field f, Val v)
{
    Val p = Address(ent, f);
    Emit(ByType(f.type, OP_STOREP_F, OP_STOREP_V, OP_STOREP_S, OP_STOREP_ENT, OP_STOREP_FLD,
                OP_STOREP_FNC),
         v, p);
}

Val ProgsBuilder::Fetch(Val array, Val index)
{
    Val r = Temp(array.type);
    // Field arrays have no opcode of their own and use the float one, which also moves a single
    // word.
    Emit(ByType(array.type, OP_FETCH_GBL_F, OP_FETCH_GBL_V, OP_FETCH_GBL_S, OP_FETCH_GBL_E,
                OP_FETCH_GBL_F, OP_FETCH_GBL_FNC),
         array, index, r);
    return r;
}

Val ProgsBuilder::CallValue(Val fn, value_type_t ret, std::initializer_list<Val> args)
{
    return CallArgs(fn, ret, args.begin(), static_cast<int>(args.size()));
}

// The first two arguments travel in operands b and c of the call statement; the others are copied
// to the parameter globals beforehand. With four arguments, two stores to parm0 + 2 and parm0 + 3
// come before OP_CALL0 + 4.
Val ProgsBuilder::CallArgs(Val fn, value_type_t ret, const Val* arg, int k)
{
    if (k > MAX_PARMS)
        throw std::logic_error("more than 8 arguments");
    for (int i = 2; i < k; i++) {
        Val slot = Global(static_cast<GlobalVar>(static_cast<int>(GlobalVar::parm0) + i));
        // The slot takes the argument's type so that Store picks an opcode of the right width.
        slot.type = arg[i].type;
        Store(slot, arg[i]);
    }
    Emit(static_cast<uint16_t>(OP_CALL0 + k), fn, k >= 1 ? arg[0] : Val{}, k >= 2 ? arg[1] : Val{});
    if (ret == TYPE_VOID)
        return {};
    // Copies the result out at once, because the next call reuses the same return global. Without
    // the copy, the first result in an expression with two calls would be lost.
    Val r = Temp(ret);
    Val rv = Global(GlobalVar::return_value);
    rv.type = ret;
    Store(r, rv);
    return r;
}

Val ProgsBuilder::CallList(Func f, const std::vector<Val>& args)
{
    return CallArgs(FuncConst(f), funcs_.at(f.index).ret, args.data(), static_cast<int>(args.size()));
}

Val ProgsBuilder::Call(Func f, std::initializer_list<Val> args)
{
    return CallValue(FuncConst(f), funcs_.at(f.index).ret, args);
}

void ProgsBuilder::Return(Val v) { Emit(OP_RETURN, v); }

// The value -1 marks a label that has no position yet; Finish rejects a branch to one.
Label ProgsBuilder::NewLabel()
{
    labels_.push_back(-1);
    return {static_cast<int32_t>(labels_.size() - 1)};
}

void ProgsBuilder::Place(Label l) { labels_.at(l.id) = NextStatement(); }

Label ProgsBuilder::Here()
{
    Label l = NewLabel();
    Place(l);
    return l;
}

void ProgsBuilder::Goto(Label l) { EmitBranch(OP_GOTO, l); }

// Both parts run now, while the code is assembled, and emit their statements in place. The
// condition is jumped over when false; with an else part, the then part ends in a jump past it.
void ProgsBuilder::If(Val cond, const std::function<void()>& then_part,
                      const std::function<void()>& else_part)
{
    Label otherwise = NewLabel();
    EmitBranch(OP_IFNOT, otherwise, cond);
    then_part();
    if (else_part) {
        Label end = NewLabel();
        Goto(end);
        Place(otherwise);
        else_part();
        Place(end);
    } else {
        Place(otherwise);
    }
}

void ProgsBuilder::While(const std::function<Val()>& cond, const std::function<void()>& body)
{
    Label top = Here();
    Label end = NewLabel();
    // cond() must be called after top is placed, so that its statements lie inside the loop and
    // are run again on each pass.
    EmitBranch(OP_IFNOT, end, cond());
    body();
    Goto(top);
    Place(end);
}

// Places every function's block of locals, then resolves the operands and branches that were
// waiting. A second call returns the same file, so the blocks are not allocated twice.
const ProgsFile& ProgsBuilder::Finish()
{
    if (finished_)
        return file_;
    if (current_ >= 0)
        throw std::logic_error("Finish with an open function");
    // Starts at 1 because function 0 is the empty entry. Each function gets a block of its own
    // behind all globals: if 200 words exist and a function needs 5, it starts at 200 and the next
    // one at 205.
    for (size_t i = 1; i < funcs_.size(); i++) {
        function_t& r = file_.functions[i];
        if (funcs_[i].builtin)
            continue;
        if (r.first_statement < 0)
            throw std::logic_error("function without a body: " + std::string(&file_.strings[r.name]));
        r.local_count = funcs_[i].local_words;
        r.parm_start = AllocGlobal(r.local_count);
    }
    // Room for the three words that calls and returns always copy.
    AllocGlobal(2);
    for (const Fixup& f : fixups_) {
        statement_t& s = file_.statements[f.statement];
        uint16_t* ops[3] = {&s.a, &s.b, &s.c};
        *ops[f.operand] = static_cast<uint16_t>(file_.functions[f.val.func].parm_start + f.val.word);
    }
    // Branches are stored as signed distances from the branching statement itself: from 10 to
    // label 14 is 4, and from 14 back to 10 is -4, held as 0xFFFC.
    for (const BranchFixup& b : branches_) {
        int to = labels_.at(b.label);
        if (to < 0)
            throw std::logic_error("branch to a label never placed");
        statement_t& s = file_.statements[b.statement];
        uint16_t* ops[3] = {&s.a, &s.b, &s.c};
        *ops[b.operand] = static_cast<uint16_t>(static_cast<int16_t>(to - b.statement));
    }
    // Operands are 16 bits wide, so word 65535 is the last one a statement can name.
    if (file_.globals.size() > 65536)
        throw std::logic_error("more than 65536 global words");
    file_.entity_fields = next_field_;
    finished_ = true;
    return file_;
}

} // namespace kit
