/* CommandLang.y -- the LALR grammar of the command language.
 *
 *   statement : WORD parameter* [OUTPUT "(" name ("," name)* ")"] ";"
 *   parameter : WORD "=" VALUE
 *
 * The first token says where the text comes from: the program's arguments hold exactly one
 * statement, a script any number. The actions hand everything to noexcept C++ helpers
 * (CommandLangState.h), so no exception crosses the parser's C frames. */
%code requires {
#include "dorix/CommandLangState.h"
}

%code provides {
int yylex(YYSTYPE* value, LangParseState* state);
void yyerror(LangParseState* state, const char* message);
}

%define api.pure full
%define api.value.type {LangToken}
%define parse.error detailed
%param {LangParseState* state}

%token MODE_ARGV MODE_SCRIPT
%token WORD "word"
%token VALUE "value"
%token OUTPUT "OUTPUT"
%token END 0 "end of input"
%token BAD "stray character"
%token ASSIGN "\"=\""
%token LPAREN "\"(\""
%token RPAREN "\")\""
%token COMMA "\",\""
%token SEMICOLON "\";\""

%%

input
  : MODE_ARGV statement
  | MODE_SCRIPT statements
  ;

statements
  : %empty
  | statements statement
  ;

statement
  : command parameters output_clause SEMICOLON
      { if (lang_end_statement(state) != 0) { YYABORT; } }
  ;

command
  : WORD { if (lang_begin_statement(state, $1) != 0) { YYABORT; } }
  ;

parameters
  : %empty
  | parameters WORD ASSIGN VALUE
      { if (lang_add_parameter(state, $2, $4) != 0) { YYABORT; } }
  ;

output_clause
  : %empty
  | OUTPUT LPAREN output_names RPAREN
  ;

output_names
  : output_word
  | output_names COMMA output_word
  ;

output_word
  : WORD { if (lang_output_word(state, $1) != 0) { YYABORT; } }
  ;

%%

void yyerror(LangParseState* state, const char* message) {
  lang_syntax_error(state, message);
}
