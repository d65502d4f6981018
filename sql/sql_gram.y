/* Grammar of the SQL dialect the cursor layer understands, and the parse
 * tree each rule builds. Every rule that builds a node records it as the
 * parse result; a failed parse frees every node on its stack except that
 * result, so a statement leaks nothing whatever way its parse ends. The
 * automaton's figures (states, symbols, rules, conflicts) are pinned: the
 * build checks the conflict counts and static_asserts below check the rest. */
%{
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "sql/sqlparse.h"
#include "sql/sqltree.h"

SqlNode *scsql_result = nullptr;

int scsql_scan_fault(void);
int scsql_scan_out_of_memory(void);

/* The generated parser reads through the scanner's entry points. */
static int scsql_g_lex(void) { return scsql_lex(); }
static void scsql_g_error(const char *message) { scsql_error(message); }

namespace {

/* Frees a node the parse no longer needs; a freed result is forgotten. */
void drop(SqlNode *node) {
  if (!node) return;
  if (node == scsql_result) scsql_result = nullptr;
  SCR_FreeTree(&node, SCR_FreeNodeText);
}

/* An inner node over kids; on allocation failure the kids are freed and
 * null is answered. */
SqlNode *mk(uint32_t kind, const char *tmpl, std::initializer_list<SqlNode *> kids) {
  SqlNode *k[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  int n = 0;
  for (SqlNode *kid : kids) k[n++] = kid;
  SqlNode *node = SCR_NewNode(kind, tmpl, n, k[0], k[1], k[2], k[3], k[4], k[5]);
  if (!node) {
    for (int i = 0; i < n; ++i) drop(k[i]);
    return nullptr;
  }
  scsql_result = node;
  return node;
}

SqlNode *leaf(uint32_t kind, const char *text) {
  SqlNode *node = SCR_NewLeaf(kind, text);
  if (node) scsql_result = node;
  return node;
}

/* Refuses a rule whose text would be regenerated as a different statement. */
void refuse(std::initializer_list<SqlNode *> kids) {
  for (SqlNode *kid : kids) drop(kid);
  scsql_error("syntax error");
}

bool same_word(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = (char)(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = (char)(y - 'a' + 'A');
    if (x != y) return false;
  }
  return *a == *b;
}

} // namespace

#define C1 SQL_C1
#define C2 SQL_C2
#define C3 SQL_C3
#define C4 SQL_C4
#define C5 SQL_C5
#define C6 SQL_C6
#define NODE(lhs, kind, tmpl, ...)                          \
  do {                                                      \
    (lhs) = mk((kind), (tmpl), {__VA_ARGS__});              \
    if (!(lhs)) YYNOMEM;                                    \
  } while (0)
#define LEAF(lhs, kind, text)                               \
  do {                                                      \
    (lhs) = leaf((kind), (text));                           \
    if (!(lhs)) YYNOMEM;                                    \
  } while (0)
%}

%define api.prefix {scsql_g_}
%define api.token.prefix {TK_}
%define parse.error simple

%code requires {
struct SqlNode;
struct ScanName;
}

%union {
  SqlNode *node;
  ScanName *name;
}

%token <name> NAME 258 STRING 259 INTNUM 260 DECNUM 261 FLOATNUM 262
%token <name> COMPARISON 263 SETFUNC 264 ESCAPE_CLAUSE 265 DATE_LIT 266
%token <name> TIME_LIT 267 TIMESTAMP_LIT 268 HEXNUM 269 OUTER_EQ 270
%token CONCAT 271 OR 272 AND 273 NOT 274 UMINUS 275
%token ALL 276 ANY 277 AS 278 ASC 279 BETWEEN 280 BY 281 CURRENT 282
%token DELETE 283 DESC 284 DISTINCT 285 EXISTS 286 FN 287 FROM 288 FULL 289
%token GROUP 290 HAVING 291 IN 292 INNER 293 IS 294 INSERT 295 INTO 296
%token JOIN 297 LEFT 298 LIKE 299 NULL 300 OF 301 OJ 302 ON 303 OUTER 304
%token ORDER 305 OTHER 306 PARAM 307 PERCENT 308 RIGHT 309 SELECT 310
%token SET 311 UNION 312 UPDATE 313 USER 314 VALUES 315 WHERE 316 WITH 317
%token TIES 318 TOP 319 CASE 320 ELSE 321 END 322 THEN 323 WHEN 324
%token VENDOR_OPEN 325 VENDOR_CLOSE 326 LBRACE 327 RBRACE 328 CALL_OPEN 329

%left OR
%left AND
%left NOT
%left UMINUS

%type <node> sql_root dml_statement other_statement call_statement
%type <node> positioned_delete searched_delete insert_statement insert_source
%type <node> select_statement query_spec set_quantifier top_percent top_ties
%type <node> select_head positioned_update assignment_list assignment
%type <node> searched_update opt_where select_list query_tail from_list
%type <node> table_ref named_table_ref derived_table_ref joined_table join_type
%type <node> inner_join_kw outer_join_side opt_outer where_clause opt_group_by
%type <node> column_list opt_having opt_order_by opt_union opt_insert_columns
%type <node> union_clause order_by_clause sort_list sort_item opt_direction
%type <node> condition predicate outer_join_predicate comparison_predicate
%type <node> between_predicate like_predicate opt_like_escape like_escape
%type <node> null_predicate in_predicate value_list quantified_predicate
%type <node> quantifier exists_predicate subquery expression term factor
%type <node> primary opt_as select_item value_item like_pattern
%type <node> set_function_call literal table_name column_ref table_part
%type <node> column_part alias_name cursor_name parameter correlation_name
%type <node> integer comparison_op outer_join_op set_function bit_literal
%type <node> datetime_escape date_escape time_escape timestamp_escape
%type <node> date_literal time_literal timestamp_literal oj_escape
%type <node> function_escape function_call function_name argument_list
%type <node> brace_open brace_close vendor_open vendor_close simple_case
%type <node> simple_when_list simple_when searched_case searched_when_list
%type <node> searched_when

%destructor { if ($$ != scsql_result) SCR_FreeTree(&$$, SCR_FreeNodeText); } <node>

%start sql_root

%%

sql_root
  : dml_statement   { scsql_reset_start(); $$ = $1; }
  | other_statement { $$ = $1; }
  | call_statement  { $$ = $1; }
  ;

dml_statement
  : select_statement  { $$ = $1; }
  | positioned_delete { $$ = $1; }
  | searched_delete   { $$ = $1; }
  | insert_statement  { $$ = $1; }
  | positioned_update { $$ = $1; }
  | searched_update   { $$ = $1; }
  ;

other_statement
  : OTHER { LEAF($$, SQLK_OTHER_STMT, ""); }
  ;

call_statement
  : CALL_OPEN { LEAF($$, SQLK_CALL_STMT, ""); }
  ;

positioned_delete
  : DELETE FROM table_name WHERE CURRENT OF cursor_name
      { NODE($$, SQLK_POSITIONED_DELETE, "DELETE FROM " C1 " WHERE CURRENT OF " C2, $3, $7); }
  ;

searched_delete
  : DELETE FROM table_name opt_where
      { NODE($$, SQLK_SEARCHED_DELETE, "DELETE FROM " C1 " " C2, $3, $4); }
  ;

insert_statement
  : INSERT INTO table_name opt_insert_columns insert_source
      { NODE($$, SQLK_INSERT, "INSERT INTO " C1 " " C2 " " C3, $3, $4, $5); }
  ;

insert_source
  : VALUES '(' value_list ')' { NODE($$, SQLK_INSERT_SOURCE, C1, $3); }
  | query_spec                { NODE($$, SQLK_INSERT_SOURCE, C1, $1); }
  ;

select_statement
  : query_spec opt_order_by { NODE($$, SQLK_SELECT_STMT, C1 " " C2, $1, $2); }
  ;

query_spec
  : SELECT select_head select_list query_tail
      { NODE($$, SQLK_QUERY_SPEC, "SELECT " C1 " " C2 " " C3, $2, $3, $4); }
  ;

set_quantifier
  : %empty   { LEAF($$, SQLK_SET_QUANTIFIER, ""); }
  | ALL      { LEAF($$, SQLK_SET_QUANTIFIER, "ALL"); }
  | DISTINCT { LEAF($$, SQLK_SET_QUANTIFIER, "DISTINCT"); }
  ;

top_percent
  : %empty  { LEAF($$, SQLK_SELECT_HEAD, ""); }
  | PERCENT { LEAF($$, SQLK_SELECT_HEAD, "PERCENT"); }
  ;

top_ties
  : %empty    { LEAF($$, SQLK_SELECT_HEAD, ""); }
  | WITH TIES { LEAF($$, SQLK_SELECT_HEAD, "WITH TIES"); }
  ;

select_head
  : set_quantifier { NODE($$, SQLK_SELECT_HEAD, C1, $1); }
  | set_quantifier TOP integer top_percent top_ties
      { NODE($$, SQLK_SELECT_HEAD, C1 " TOP " C2 " " C3 " " C4, $1, $3, $4, $5); }
  | set_quantifier TOP integer ',' integer top_percent top_ties
      { NODE($$, SQLK_SELECT_HEAD, C1 " TOP " C2 "," C3 " " C4 " " C5, $1, $3, $5, $6, $7); }
  | set_quantifier TOP '(' expression ')' top_percent top_ties
      { NODE($$, SQLK_SELECT_HEAD, C1 " TOP (" C2 ") " C3 " " C4, $1, $4, $6, $7); }
  | set_quantifier TOP '(' expression ',' expression ')' top_percent top_ties
      { NODE($$, SQLK_SELECT_HEAD, C1 " TOP (" C2 ", " C3 ") " C4 " " C5, $1, $4, $6, $8, $9); }
  ;

positioned_update
  : UPDATE table_name SET assignment_list WHERE CURRENT OF cursor_name
      { NODE($$, SQLK_POSITIONED_UPDATE, "UPDATE " C1 " SET " C2 " WHERE CURRENT OF " C3, $2, $4, $8); }
  ;

assignment_list
  : assignment                     { NODE($$, SQLK_ASSIGNMENT_LIST, C1, $1); }
  | assignment_list ',' assignment { NODE($$, SQLK_ASSIGNMENT_LIST, C1 ", " C2, $1, $3); }
  ;

assignment
  : column_part COMPARISON expression
      {
        /* Written back as "=": any other operator would become one. */
        if (std::strcmp($2->text, "=") != 0) { refuse({$1, $3}); YYABORT; }
        NODE($$, SQLK_ASSIGNMENT, C1 " = " C2, $1, $3);
      }
  | column_part COMPARISON NULL
      {
        if (std::strcmp($2->text, "=") != 0) { refuse({$1}); YYABORT; }
        NODE($$, SQLK_ASSIGNMENT, C1 " = NULL", $1);
      }
  ;

searched_update
  : UPDATE table_name FROM from_list SET assignment_list opt_where
      { NODE($$, SQLK_SEARCHED_UPDATE, "UPDATE " C1 " FROM " C2 " SET " C3 " " C4, $2, $4, $6, $7); }
  | UPDATE table_name SET assignment_list FROM from_list opt_where
      { NODE($$, SQLK_SEARCHED_UPDATE, "UPDATE " C1 " SET " C2 " FROM " C3 " " C4, $2, $4, $6, $7); }
  | UPDATE table_name SET assignment_list opt_where
      { NODE($$, SQLK_SEARCHED_UPDATE, "UPDATE " C1 " SET " C2 " " C3, $2, $4, $5); }
  ;

opt_where
  : %empty       { LEAF($$, SQLK_OPT_WHERE, ""); }
  | where_clause { NODE($$, SQLK_OPT_WHERE, C1, $1); }
  ;

select_list
  : select_item                 { NODE($$, SQLK_SELECT_LIST, C1, $1); }
  | select_list ',' select_item { NODE($$, SQLK_SELECT_LIST, C1 ", " C2, $1, $3); }
  | '*'                         { LEAF($$, SQLK_SELECT_LIST, "*"); }
  ;

query_tail
  : opt_where opt_group_by opt_having opt_union opt_order_by
      { NODE($$, SQLK_QUERY_TAIL, C1 " " C2 " " C3 " " C4 " " C5, $1, $2, $3, $4, $5); }
  | FROM from_list opt_where opt_group_by opt_having opt_union opt_order_by
      { NODE($$, SQLK_QUERY_TAIL, "FROM " C1 " " C2 " " C3 " " C4 " " C5 " " C6, $2, $3, $4, $5, $6, $7); }
  ;

from_list
  : table_ref               { NODE($$, SQLK_FROM_LIST, C1, $1); }
  | from_list ',' table_ref { NODE($$, SQLK_FROM_LIST, C1 ", " C2, $1, $3); }
  ;

table_ref
  : named_table_ref   { NODE($$, SQLK_TABLE_REF, C1, $1); }
  | oj_escape         { NODE($$, SQLK_TABLE_REF, C1, $1); }
  | derived_table_ref { NODE($$, SQLK_TABLE_REF, C1, $1); }
  ;

named_table_ref
  : table_name                         { NODE($$, SQLK_NAMED_TABLE_REF, C1, $1); }
  | table_name opt_as correlation_name { NODE($$, SQLK_NAMED_TABLE_REF, C1 " " C2 " " C3, $1, $2, $3); }
  ;

derived_table_ref
  : joined_table { NODE($$, SQLK_DERIVED_TABLE, C1, $1); }
  | '(' query_spec ')' opt_as correlation_name opt_order_by
      { NODE($$, SQLK_DERIVED_TABLE, "( " C1 " ) " C2 " " C3 " " C4, $2, $4, $5, $6); }
  | '(' derived_table_ref ')' { NODE($$, SQLK_DERIVED_TABLE, "( " C1 " )", $2); }
  ;

joined_table
  : table_ref join_type JOIN table_ref ON condition
      { NODE($$, SQLK_JOINED_TABLE, C1 " " C2 " JOIN " C3 " ON " C4, $1, $2, $4, $6); }
  ;

join_type
  : inner_join_kw             { NODE($$, SQLK_JOIN_TYPE, C1, $1); }
  | outer_join_side opt_outer { NODE($$, SQLK_JOIN_TYPE, C1 " " C2, $1, $2); }
  ;

inner_join_kw
  : INNER { LEAF($$, SQLK_INNER, "INNER"); }
  ;

outer_join_side
  : LEFT  { LEAF($$, SQLK_OUTER_SIDE, "LEFT"); }
  | RIGHT { LEAF($$, SQLK_OUTER_SIDE, "RIGHT"); }
  | FULL  { LEAF($$, SQLK_OUTER_SIDE, "FULL"); }
  ;

opt_outer
  : %empty { LEAF($$, SQLK_OPT_OUTER, ""); }
  | OUTER  { LEAF($$, SQLK_OPT_OUTER, "OUTER"); }
  ;

where_clause
  : WHERE condition { NODE($$, SQLK_WHERE_CLAUSE, "WHERE " C1, $2); }
  ;

opt_group_by
  : %empty                { LEAF($$, SQLK_OPT_GROUP_BY, ""); }
  | GROUP BY column_list  { NODE($$, SQLK_OPT_GROUP_BY, "GROUP BY " C1, $3); }
  ;

column_list
  : column_ref                 { NODE($$, SQLK_COLUMN_LIST, C1, $1); }
  | column_list ',' column_ref { NODE($$, SQLK_COLUMN_LIST, C1 ", " C2, $1, $3); }
  ;

opt_having
  : %empty           { LEAF($$, SQLK_OPT_HAVING, ""); }
  | HAVING condition { NODE($$, SQLK_OPT_HAVING, "HAVING " C1, $2); }
  ;

opt_order_by
  : %empty          { LEAF($$, SQLK_OPT_ORDER_BY, ""); }
  | order_by_clause { NODE($$, SQLK_OPT_ORDER_BY, C1, $1); }
  ;

opt_union
  : %empty       { LEAF($$, SQLK_OPT_UNION, ""); }
  | union_clause { NODE($$, SQLK_OPT_UNION, C1, $1); }
  ;

opt_insert_columns
  : %empty              { LEAF($$, SQLK_OPT_INSERT_COLUMNS, ""); }
  | '(' column_list ')' { NODE($$, SQLK_OPT_INSERT_COLUMNS, "( " C1 " )", $2); }
  ;

union_clause
  : UNION query_spec     { NODE($$, SQLK_UNION, "UNION " C1, $2); }
  | UNION ALL query_spec { NODE($$, SQLK_UNION, "UNION ALL " C1, $3); }
  ;

order_by_clause
  : ORDER BY sort_list { NODE($$, SQLK_ORDER_BY, "ORDER BY " C1, $3); }
  ;

sort_list
  : sort_item               { NODE($$, SQLK_SORT_LIST, C1, $1); }
  | sort_list ',' sort_item { NODE($$, SQLK_SORT_LIST, C1 ", " C2, $1, $3); }
  ;

sort_item
  : integer opt_direction    { NODE($$, SQLK_SORT_ITEM, C1 " " C2, $1, $2); }
  | column_ref opt_direction { NODE($$, SQLK_SORT_ITEM, C1 " " C2, $1, $2); }
  ;

opt_direction
  : %empty { LEAF($$, SQLK_DIRECTION, ""); }
  | ASC    { LEAF($$, SQLK_DIRECTION, "ASC"); }
  | DESC   { LEAF($$, SQLK_DIRECTION, "DESC"); }
  ;

condition
  : %empty                 { LEAF($$, SQLK_CONDITION, ""); }
  | condition OR condition  { NODE($$, SQLK_CONDITION, C1 " OR " C2, $1, $3); }
  | condition AND condition { NODE($$, SQLK_CONDITION, C1 " AND " C2, $1, $3); }
  | NOT condition           { NODE($$, SQLK_CONDITION, "NOT " C1, $2); }
  | '(' condition ')'       { NODE($$, SQLK_CONDITION, "( " C1 " )", $2); }
  | predicate               { NODE($$, SQLK_CONDITION, C1, $1); }
  ;

predicate
  : comparison_predicate { NODE($$, SQLK_PREDICATE, C1, $1); }
  | between_predicate    { NODE($$, SQLK_PREDICATE, C1, $1); }
  | like_predicate       { NODE($$, SQLK_PREDICATE, C1, $1); }
  | null_predicate       { NODE($$, SQLK_PREDICATE, C1, $1); }
  | in_predicate         { NODE($$, SQLK_PREDICATE, C1, $1); }
  | quantified_predicate { NODE($$, SQLK_PREDICATE, C1, $1); }
  | exists_predicate     { NODE($$, SQLK_PREDICATE, C1, $1); }
  | outer_join_predicate { NODE($$, SQLK_PREDICATE, C1, $1); }
  ;

outer_join_predicate
  : column_ref outer_join_op column_ref
      { NODE($$, SQLK_OUTER_JOIN_PRED, C1 " " C2 " " C3, $1, $2, $3); }
  ;

comparison_predicate
  : expression comparison_op expression { NODE($$, SQLK_COMPARISON, C1 " " C2 " " C3, $1, $2, $3); }
  | expression comparison_op subquery   { NODE($$, SQLK_COMPARISON, C1 " " C2 " " C3, $1, $2, $3); }
  ;

between_predicate
  : expression NOT BETWEEN expression AND expression
      { NODE($$, SQLK_BETWEEN, C1 " NOT BETWEEN " C2 " AND " C3, $1, $4, $6); }
  | expression BETWEEN expression AND expression
      { NODE($$, SQLK_BETWEEN, C1 " BETWEEN " C2 " AND " C3, $1, $3, $5); }
  ;

like_predicate
  : expression NOT LIKE like_pattern opt_like_escape
      { NODE($$, SQLK_LIKE, C1 " NOT LIKE " C2 " " C3, $1, $4, $5); }
  | expression LIKE like_pattern opt_like_escape
      { NODE($$, SQLK_LIKE, C1 " LIKE " C2 " " C3, $1, $3, $4); }
  ;

opt_like_escape
  : %empty                              { LEAF($$, SQLK_OPT_LIKE_ESCAPE, ""); }
  | like_escape                         { NODE($$, SQLK_OPT_LIKE_ESCAPE, C1, $1); }
  | vendor_open like_escape vendor_close { NODE($$, SQLK_OPT_LIKE_ESCAPE, C1 " " C2 " " C3, $1, $2, $3); }
  | brace_open like_escape brace_close   { NODE($$, SQLK_OPT_LIKE_ESCAPE, C1 " " C2 " " C3, $1, $2, $3); }
  ;

like_escape
  : ESCAPE_CLAUSE { LEAF($$, SQLK_LIKE_ESCAPE, $1->text); }
  ;

null_predicate
  : column_ref IS NOT NULL { NODE($$, SQLK_NULL_PRED, C1 " IS NOT NULL", $1); }
  | column_ref IS NULL     { NODE($$, SQLK_NULL_PRED, C1 " IS NULL", $1); }
  | value_item IS NOT NULL { NODE($$, SQLK_NULL_PRED, C1 " IS NOT NULL", $1); }
  | value_item IS NULL     { NODE($$, SQLK_NULL_PRED, C1 " IS NULL", $1); }
  ;

in_predicate
  : expression NOT IN subquery { NODE($$, SQLK_IN, C1 " NOT IN " C2, $1, $4); }
  | expression IN subquery     { NODE($$, SQLK_IN, C1 " IN " C2, $1, $3); }
  | expression NOT IN '(' value_list ')' { NODE($$, SQLK_IN, C1 " NOT IN ( " C2 " )", $1, $5); }
  | expression IN '(' value_list ')'     { NODE($$, SQLK_IN, C1 " IN ( " C2 " )", $1, $4); }
  ;

value_list
  : value_item                { NODE($$, SQLK_VALUE_LIST, C1, $1); }
  | value_list ',' value_item { NODE($$, SQLK_VALUE_LIST, C1 ", " C2, $1, $3); }
  ;

quantified_predicate
  : expression comparison_op quantifier subquery
      { NODE($$, SQLK_QUANTIFIED, C1 " " C2 " " C3 " " C4, $1, $2, $3, $4); }
  ;

quantifier
  : ANY { LEAF($$, SQLK_ANY_ALL, "ANY"); }
  | ALL { LEAF($$, SQLK_ANY_ALL, "ALL"); }
  ;

exists_predicate
  : EXISTS subquery { NODE($$, SQLK_EXISTS, "EXISTS " C1, $2); }
  ;

subquery
  : '(' SELECT set_quantifier select_list FROM from_list opt_where opt_group_by opt_having ')'
      { NODE($$, SQLK_SUBQUERY, "( SELECT " C1 " " C2 " FROM " C3 " " C4 " " C5 " " C6 " )",
             $3, $4, $6, $7, $8, $9); }
  ;

expression
  : term                   { NODE($$, SQLK_EXPRESSION, C1, $1); }
  | expression CONCAT term { NODE($$, SQLK_EXPRESSION, C1 " || " C2, $1, $3); }
  | expression '+' term    { NODE($$, SQLK_EXPRESSION, C1 " + " C2, $1, $3); }
  | expression '-' term    { NODE($$, SQLK_EXPRESSION, C1 " - " C2, $1, $3); }
  | simple_case            { NODE($$, SQLK_EXPRESSION, C1, $1); }
  | searched_case          { NODE($$, SQLK_EXPRESSION, C1, $1); }
  ;

term
  : factor          { NODE($$, SQLK_TERM, C1, $1); }
  | term '*' factor { NODE($$, SQLK_TERM, C1 " * " C2, $1, $3); }
  | term '/' factor { NODE($$, SQLK_TERM, C1 " / " C2, $1, $3); }
  ;

factor
  : primary     { NODE($$, SQLK_FACTOR, C1, $1); }
  | '+' primary { NODE($$, SQLK_FACTOR, "+" C1, $2); }
  | '-' primary { NODE($$, SQLK_FACTOR, "-" C1, $2); }
  ;

primary
  : column_ref        { NODE($$, SQLK_PRIMARY, C1, $1); }
  | parameter         { NODE($$, SQLK_PRIMARY, C1, $1); }
  | literal           { NODE($$, SQLK_PRIMARY, C1, $1); }
  | function_escape   { NODE($$, SQLK_PRIMARY, C1, $1); }
  | function_call     { NODE($$, SQLK_PRIMARY, C1, $1); }
  | set_function_call { NODE($$, SQLK_PRIMARY, C1, $1); }
  | USER              { LEAF($$, SQLK_PRIMARY, "USER"); }
  | subquery          { NODE($$, SQLK_PRIMARY, C1, $1); }
  | '(' expression ')' { NODE($$, SQLK_PRIMARY, "( " C1 " )", $2); }
  ;

opt_as
  : %empty { LEAF($$, SQLK_OPT_AS, ""); }
  | AS     { LEAF($$, SQLK_OPT_AS, "AS"); }
  ;

select_item
  : expression { NODE($$, SQLK_SELECT_ITEM, C1, $1); }
  | expression opt_as alias_name { NODE($$, SQLK_SELECT_ITEM, C1 " " C2 " " C3, $1, $2, $3); }
  | NAME '.' '*'
      {
        SqlNode *t;
        LEAF(t, SQLK_TABLE_PART, $1->text);
        NODE(t, SQLK_TABLE_NAME, C1, t);
        NODE($$, SQLK_SELECT_ITEM, C1 ".*", t);
      }
  | NAME '.' NAME '.' '*'
      {
        SqlNode *o, *t;
        LEAF(o, SQLK_OWNER_PART, $1->text);
        t = leaf(SQLK_TABLE_PART, $3->text);
        if (!t) { drop(o); YYNOMEM; }
        NODE(t, SQLK_TABLE_NAME, C1 "." C2, o, t);
        NODE($$, SQLK_SELECT_ITEM, C1 ".*", t);
      }
  | NAME '.' NAME '.' NAME '.' '*'
      {
        SqlNode *q, *o, *t;
        LEAF(q, SQLK_QUALIFIER_PART, $1->text);
        o = leaf(SQLK_OWNER_PART, $3->text);
        if (!o) { drop(q); YYNOMEM; }
        t = leaf(SQLK_TABLE_PART, $5->text);
        if (!t) { drop(q); drop(o); YYNOMEM; }
        NODE(t, SQLK_TABLE_NAME, C1 "." C2 "." C3, q, o, t);
        NODE($$, SQLK_SELECT_ITEM, C1 ".*", t);
      }
  | NAME '.' '.' NAME '.' '*'
      {
        SqlNode *q, *t;
        LEAF(q, SQLK_QUALIFIER_PART, $1->text);
        t = leaf(SQLK_TABLE_PART, $4->text);
        if (!t) { drop(q); YYNOMEM; }
        NODE(t, SQLK_TABLE_NAME, C1 ".." C2, q, t);
        NODE($$, SQLK_SELECT_ITEM, C1 ".*", t);
      }
  | NAME ':' NAME '.' '*'
      {
        SqlNode *q, *t;
        LEAF(q, SQLK_QUALIFIER_PART, $1->text);
        t = leaf(SQLK_TABLE_PART, $3->text);
        if (!t) { drop(q); YYNOMEM; }
        NODE(t, SQLK_TABLE_NAME, C1 ":" C2, q, t);
        NODE($$, SQLK_SELECT_ITEM, C1 ".*", t);
      }
  | NAME ':' NAME '.' NAME '.' '*'
      {
        SqlNode *q, *o, *t;
        LEAF(q, SQLK_QUALIFIER_PART, $1->text);
        o = leaf(SQLK_OWNER_PART, $3->text);
        if (!o) { drop(q); YYNOMEM; }
        t = leaf(SQLK_TABLE_PART, $5->text);
        if (!t) { drop(q); drop(o); YYNOMEM; }
        NODE(t, SQLK_TABLE_NAME, C1 ":" C2 "." C3, q, o, t);
        NODE($$, SQLK_SELECT_ITEM, C1 ".*", t);
      }
  | NAME '@' NAME ':' NAME '.' NAME '.' '*'
      {
        SqlNode *a, *b, *q, *o, *t;
        LEAF(a, SQLK_QUALIFIER_AT_PART, $1->text);
        b = leaf(SQLK_QUALIFIER_AT_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        NODE(q, SQLK_QUALIFIER_PART, C1 "@" C2, a, b);
        o = leaf(SQLK_OWNER_PART, $5->text);
        if (!o) { drop(q); YYNOMEM; }
        t = leaf(SQLK_TABLE_PART, $7->text);
        if (!t) { drop(q); drop(o); YYNOMEM; }
        NODE(t, SQLK_TABLE_NAME, C1 ":" C2 "." C3, q, o, t);
        NODE($$, SQLK_SELECT_ITEM, C1 ".*", t);
      }
  | NAME '@' NAME ':' NAME '.' '*'
      {
        SqlNode *a, *b, *q, *t;
        LEAF(a, SQLK_QUALIFIER_AT_PART, $1->text);
        b = leaf(SQLK_QUALIFIER_AT_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        NODE(q, SQLK_QUALIFIER_PART, C1 "@" C2, a, b);
        t = leaf(SQLK_TABLE_PART, $5->text);
        if (!t) { drop(q); YYNOMEM; }
        NODE(t, SQLK_TABLE_NAME, C1 ":" C2, q, t);
        NODE($$, SQLK_SELECT_ITEM, C1 ".*", t);
      }
  ;

value_item
  : parameter { NODE($$, SQLK_VALUE_ITEM, C1, $1); }
  | literal   { NODE($$, SQLK_VALUE_ITEM, C1, $1); }
  | USER      { LEAF($$, SQLK_VALUE_ITEM, "USER"); }
  ;

like_pattern
  : parameter { NODE($$, SQLK_LIKE_PATTERN, C1, $1); }
  | STRING    { LEAF($$, SQLK_LIKE_PATTERN, $1->text); }
  | USER      { LEAF($$, SQLK_LIKE_PATTERN, "USER"); }
  ;

set_function_call
  : set_function '(' '*' ')'
      {
        /* Written back as COUNT (*): only COUNT may take "*". */
        if (!same_word($1->text, "COUNT")) { refuse({$1}); YYABORT; }
        drop($1);
        LEAF($$, SQLK_SETFUNC_CALL, "COUNT (*)");
      }
  | set_function '(' DISTINCT column_ref ')'
      { NODE($$, SQLK_SETFUNC_CALL, C1 "( DISTINCT " C2 " )", $1, $4); }
  | set_function '(' expression ')'
      { NODE($$, SQLK_SETFUNC_CALL, C1 "( " C2 " )", $1, $3); }
  ;

literal
  : STRING      { LEAF($$, SQLK_LITERAL, $1->text); }
  | integer     { NODE($$, SQLK_LITERAL, C1, $1); }
  | DECNUM      { LEAF($$, SQLK_LITERAL, $1->text); }
  | FLOATNUM    { LEAF($$, SQLK_LITERAL, $1->text); }
  | bit_literal { NODE($$, SQLK_LITERAL, C1, $1); }
  | datetime_escape { NODE($$, SQLK_LITERAL, C1, $1); }
  | HEXNUM      { LEAF($$, SQLK_HEX_LITERAL, $1->text); }
  ;

table_name
  : table_part { NODE($$, SQLK_TABLE_NAME, C1, $1); }
  | NAME '.' NAME
      {
        SqlNode *a, *b;
        LEAF(a, SQLK_QUALIFIER_PART, $1->text);
        b = leaf(SQLK_TABLE_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        NODE($$, SQLK_TABLE_NAME, C1 "." C2, a, b);
      }
  | NAME '.' '.' NAME
      {
        SqlNode *a, *b;
        LEAF(a, SQLK_QUALIFIER_PART, $1->text);
        b = leaf(SQLK_TABLE_PART, $4->text);
        if (!b) { drop(a); YYNOMEM; }
        NODE($$, SQLK_TABLE_NAME, C1 ".." C2, a, b);
      }
  | NAME '.' NAME '.' NAME
      {
        SqlNode *a, *b, *c;
        LEAF(a, SQLK_QUALIFIER_PART, $1->text);
        b = leaf(SQLK_OWNER_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        c = leaf(SQLK_TABLE_PART, $5->text);
        if (!c) { drop(a); drop(b); YYNOMEM; }
        NODE($$, SQLK_TABLE_NAME, C1 "." C2 "." C3, a, b, c);
      }
  | NAME '@' NAME
      {
        SqlNode *a, *b;
        LEAF(a, SQLK_TABLE_PART, $1->text);
        b = leaf(SQLK_QUALIFIER_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        NODE($$, SQLK_TABLE_NAME, C1 "@" C2, a, b);
      }
  | NAME '.' NAME '@' NAME
      {
        SqlNode *a, *b, *c;
        LEAF(a, SQLK_OWNER_PART, $1->text);
        b = leaf(SQLK_TABLE_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        c = leaf(SQLK_QUALIFIER_PART, $5->text);
        if (!c) { drop(a); drop(b); YYNOMEM; }
        NODE($$, SQLK_TABLE_NAME, C1 "." C2 "@" C3, a, b, c);
      }
  | NAME ':' NAME
      {
        SqlNode *a, *b;
        LEAF(a, SQLK_QUALIFIER_PART, $1->text);
        b = leaf(SQLK_TABLE_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        NODE($$, SQLK_TABLE_NAME, C1 ":" C2, a, b);
      }
  | NAME '@' NAME ':' NAME
      {
        SqlNode *a, *b, *q, *t;
        LEAF(a, SQLK_QUALIFIER_AT_PART, $1->text);
        b = leaf(SQLK_QUALIFIER_AT_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        NODE(q, SQLK_QUALIFIER_PART, C1 "@" C2, a, b);
        t = leaf(SQLK_TABLE_PART, $5->text);
        if (!t) { drop(q); YYNOMEM; }
        NODE($$, SQLK_TABLE_NAME, C1 ":" C2, q, t);
      }
  | NAME ':' NAME '.' NAME
      {
        SqlNode *a, *b, *c;
        LEAF(a, SQLK_QUALIFIER_PART, $1->text);
        b = leaf(SQLK_OWNER_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        c = leaf(SQLK_TABLE_PART, $5->text);
        if (!c) { drop(a); drop(b); YYNOMEM; }
        NODE($$, SQLK_TABLE_NAME, C1 ":" C2 "." C3, a, b, c);
      }
  | NAME '@' NAME ':' NAME '.' NAME
      {
        SqlNode *a, *b, *q, *o, *t;
        LEAF(a, SQLK_QUALIFIER_AT_PART, $1->text);
        b = leaf(SQLK_QUALIFIER_AT_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        NODE(q, SQLK_QUALIFIER_PART, C1 "@" C2, a, b);
        o = leaf(SQLK_OWNER_PART, $5->text);
        if (!o) { drop(q); YYNOMEM; }
        t = leaf(SQLK_TABLE_PART, $7->text);
        if (!t) { drop(q); drop(o); YYNOMEM; }
        NODE($$, SQLK_TABLE_NAME, C1 ":" C2 "." C3, q, o, t);
      }
  ;

column_ref
  : column_part { NODE($$, SQLK_COLUMN_REF, C1, $1); }
  | NAME '.' NAME
      {
        SqlNode *a, *b;
        LEAF(a, SQLK_TABLE_PART, $1->text);
        b = leaf(SQLK_COLUMN_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        NODE($$, SQLK_COLUMN_REF, C1 "." C2, a, b);
      }
  | NAME '.' NAME '.' NAME
      {
        SqlNode *a, *b, *c;
        LEAF(a, SQLK_OWNER_PART, $1->text);
        b = leaf(SQLK_TABLE_PART, $3->text);
        if (!b) { drop(a); YYNOMEM; }
        c = leaf(SQLK_COLUMN_PART, $5->text);
        if (!c) { drop(a); drop(b); YYNOMEM; }
        NODE($$, SQLK_COLUMN_REF, C1 "." C2 "." C3, a, b, c);
      }
  ;

table_part : NAME { LEAF($$, SQLK_TABLE_PART, $1->text); } ;
column_part : NAME { LEAF($$, SQLK_COLUMN_PART, $1->text); } ;
alias_name : NAME { LEAF($$, SQLK_ALIAS, $1->text); } ;
cursor_name : NAME { LEAF($$, SQLK_CURSOR_NAME, $1->text); } ;
parameter : PARAM { LEAF($$, SQLK_PARAMETER, "?"); } ;
correlation_name : NAME { LEAF($$, SQLK_CORRELATION, $1->text); } ;
integer : INTNUM { LEAF($$, SQLK_INTEGER, $1->text); } ;
comparison_op : COMPARISON { LEAF($$, SQLK_COMPARISON_OP, $1->text); } ;
outer_join_op : OUTER_EQ { LEAF($$, SQLK_OUTER_SIDE, $1->text); } ;
set_function : SETFUNC { LEAF($$, SQLK_SETFUNC_NAME, $1->text); } ;

bit_literal
  : '0' { LEAF($$, SQLK_BIT_LITERAL, "0"); }
  | '1' { LEAF($$, SQLK_BIT_LITERAL, "1"); }
  ;

datetime_escape
  : date_escape      { NODE($$, SQLK_DATETIME_ESCAPE, C1, $1); }
  | time_escape      { NODE($$, SQLK_DATETIME_ESCAPE, C1, $1); }
  | timestamp_escape { NODE($$, SQLK_DATETIME_ESCAPE, C1, $1); }
  ;

date_escape
  : vendor_open date_literal vendor_close { NODE($$, SQLK_DATE_ESCAPE, C1 " " C2 " " C3, $1, $2, $3); }
  | brace_open date_literal brace_close   { NODE($$, SQLK_DATE_ESCAPE, C1 " " C2 " " C3, $1, $2, $3); }
  ;

time_escape
  : vendor_open time_literal vendor_close { NODE($$, SQLK_TIME_ESCAPE, C1 " " C2 " " C3, $1, $2, $3); }
  | brace_open time_literal brace_close   { NODE($$, SQLK_TIME_ESCAPE, C1 " " C2 " " C3, $1, $2, $3); }
  ;

timestamp_escape
  : vendor_open timestamp_literal vendor_close { NODE($$, SQLK_TIMESTAMP_ESCAPE, C1 " " C2 " " C3, $1, $2, $3); }
  | brace_open timestamp_literal brace_close   { NODE($$, SQLK_TIMESTAMP_ESCAPE, C1 " " C2 " " C3, $1, $2, $3); }
  ;

date_literal : DATE_LIT { LEAF($$, SQLK_DATE_LITERAL, $1->text); } ;
time_literal : TIME_LIT { LEAF($$, SQLK_TIME_LITERAL, $1->text); } ;
timestamp_literal : TIMESTAMP_LIT { LEAF($$, SQLK_TIMESTAMP_LITERAL, $1->text); } ;

oj_escape
  : brace_open OJ joined_table brace_close   { NODE($$, SQLK_OJ_ESCAPE, C1 " oj " C2 " " C3, $1, $3, $4); }
  | vendor_open OJ joined_table vendor_close { NODE($$, SQLK_OJ_ESCAPE, C1 " oj " C2 " " C3, $1, $3, $4); }
  ;

function_escape
  : brace_open FN function_call brace_close   { NODE($$, SQLK_FN_ESCAPE, C1 " fn " C2 " " C3, $1, $3, $4); }
  | vendor_open FN function_call vendor_close { NODE($$, SQLK_FN_ESCAPE, C1 " fn " C2 " " C3, $1, $3, $4); }
  ;

function_call
  : function_name '(' argument_list ')' { NODE($$, SQLK_FUNCTION_CALL, C1 "( " C2 " )", $1, $3); }
  ;

function_name : NAME { LEAF($$, SQLK_FUNCTION_NAME, $1->text); } ;

argument_list
  : %empty                        { LEAF($$, SQLK_ARG_LIST, ""); }
  | expression                    { NODE($$, SQLK_ARG_LIST, C1, $1); }
  | expression ',' argument_list  { NODE($$, SQLK_ARG_LIST, C1 ", " C2, $1, $3); }
  | expression FROM expression    { NODE($$, SQLK_ARG_LIST, C1 " FROM " C2, $1, $3); }
  | expression IN expression      { NODE($$, SQLK_ARG_LIST, C1 " IN " C2, $1, $3); }
  ;

brace_open : LBRACE { LEAF($$, SQLK_ESCAPE_OPEN, "{"); } ;
brace_close : RBRACE { LEAF($$, SQLK_ESCAPE_CLOSE, "}"); } ;
vendor_open : VENDOR_OPEN { LEAF($$, SQLK_ESCAPE_OPEN, " --(* VENDOR(Microsoft), PRODUCT(ODBC) "); } ;
vendor_close : VENDOR_CLOSE { LEAF($$, SQLK_ESCAPE_CLOSE, " *)--"); } ;

simple_case
  : CASE expression simple_when_list END { NODE($$, SQLK_SIMPLE_CASE, "CASE " C1 " " C2 " END", $2, $3); }
  ;

simple_when_list
  : simple_when                  { NODE($$, SQLK_SIMPLE_WHEN_LIST, C1, $1); }
  | simple_when_list simple_when { NODE($$, SQLK_SIMPLE_WHEN_LIST, C1 " " C2, $1, $2); }
  ;

simple_when
  : WHEN expression THEN expression { NODE($$, SQLK_SIMPLE_WHEN, "WHEN " C1 " THEN " C2, $2, $4); }
  | ELSE expression                 { NODE($$, SQLK_SIMPLE_WHEN, "ELSE " C1, $2); }
  ;

searched_case
  : CASE searched_when_list END { NODE($$, SQLK_SEARCHED_CASE, "CASE " C1 " END", $2); }
  ;

searched_when_list
  : searched_when                    { NODE($$, SQLK_SEARCHED_WHEN_LIST, C1, $1); }
  | searched_when_list searched_when { NODE($$, SQLK_SEARCHED_WHEN_LIST, C1 " " C2, $1, $2); }
  ;

searched_when
  : WHEN condition THEN expression { NODE($$, SQLK_SEARCHED_WHEN, "WHEN " C1 " THEN " C2, $2, $4); }
  | ELSE expression                { NODE($$, SQLK_SEARCHED_WHEN, "ELSE " C1, $2); }
  ;

%%

/* The automaton's figures; a grammar edit that changes them must be a
 * deliberate one. */
static_assert(YYNSTATES == 453, "parser states");
static_assert(YYNTOKENS == 87, "terminals");
static_assert(YYNNTS == 103, "nonterminals");
static_assert(YYNRULES == 240, "rules");
static_assert(YYINITDEPTH == 200 && YYMAXDEPTH == 10000, "parser stack limits");

int scsql_parse(void) {
  int status = scsql_g_parse();
  if (status == 0 && scsql_scan_fault()) status = 1;
  if (scsql_scan_out_of_memory()) {
    scsql_error("memory exhausted");
    status = 2;
  }
  return status;
}

SqlNode *scsql_take_result(void) {
  SqlNode *r = scsql_result;
  scsql_result = nullptr;
  return r;
}

int SCR_ParseText(const char *start, const char *end, SqlNode **tree, char **message, char **position) {
  std::lock_guard<std::mutex> guard(scsql_parser_lock);
  if (!scsql_names_open()) return 2;
  scsql_set_input(start, end);
  int status = scsql_parse();
  scsql_discard_buffer();
  SqlNode *result = scsql_take_result();
  char *m = scsql_take_error_message();
  char *p = scsql_take_error_position();
  scsql_names_close();
  if (tree) *tree = result; else SCR_FreeTree(&result, SCR_FreeNodeText);
  if (message) *message = m; else std::free(m);
  if (position) *position = p; else std::free(p);
  return status;
}
