// The statements of the machine and the context they work on. Each one is
// handed its decoded form (and the text where it prints part of it); those
// that act set state.recognised.
#pragma once

#include <string_view>

#include "console/screen.h"
#include "interpreter/program_store.h"
#include "interpreter/statement.h"
#include "shell/machine_state.h"

namespace k4 {

enum class ExecMode { Immediate, Run };

struct Context {
  MachineState& state;
  ProgramStore& store;
  Screen& screen;
};

// Line entry: stores, replaces or deletes the numbered line in `command`,
// or prints "Out of memory".
void enter_line(Context& ctx, std::string_view command);

// Text statements.
void print_statement(Context& ctx, const Statement& print, std::string_view command);
void list_program(Context& ctx);
void new_statement(Context& ctx);
void home_statement(Context& ctx);
void text_statement(Context& ctx);

// Graphics statements.
void gr_statement(Context& ctx);
void color_statement(Context& ctx, const Statement& color);
// "plot", "hlin" or "vlin": draws only while graphics are shown.
void bar_statement(Context& ctx, const Statement& bar);

}  // namespace k4
