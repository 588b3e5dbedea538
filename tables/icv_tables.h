/*
 * The character tables of the Korean encodings, held once for every module
 * file in libicv-tables.so.1, which lies beside the module files; a module
 * file finds it through its run path, $ORIGIN, so that it still loads by its
 * path alone.  Its pages are mapped once per process and shared by every
 * process that converts.
 *
 * An interface inside the project: the module files and the library of one
 * build go together (their symbols carry the version ICV_TABLES_1, which
 * changes when a table changes its form or meaning).  Every table is
 * constant and complete when the library is loaded; none is built at run
 * time.  0 stands for "none" in every table.
 *
 * A KS X 1001 character's 7-bit form is row byte * 256 + cell byte, both
 * 0x21..0x7E; its EUC form is the 7-bit form | 0x8080.
 */
#ifndef ICV_TABLES_H
#define ICV_TABLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define ICV_TABLES_VISIBLE __attribute__((visibility("default")))
#else
#define ICV_TABLES_VISIBLE
#endif

/* A value for each index: of two 7-bit bytes row * 128 + cell, of two bytes
 * as one 16-bit load in the host's order, or of a value below 0x10000. */
typedef struct icv_table_16k {
    uint16_t value[128 * 128];
} icv_table_16k;
typedef struct icv_table_64k {
    uint16_t value[0x10000];
} icv_table_64k;
/* One value for each modern Hangul syllable U+AC00..U+D7A3, in order. */
typedef struct icv_syllable_table {
    uint16_t value[11172];
} icv_syllable_table;
/* CP949's 8,822 extension syllables, in the order of their codes. */
typedef struct icv_cp949_extension_table {
    uint16_t value[8822];
} icv_cp949_extension_table;

/* KS X 1001: the UCS-4 value of each pair of 7-bit bytes, row * 128 + cell,
 * with rows 0x49 and 0x7E on U+F700..U+F7BB (the user-defined rows) except
 * 0x497A..0x497E, which are five Hangul syllables; 0 for every byte outside
 * 0x21..0x7E. */
ICV_TABLES_VISIBLE extern const icv_table_16k icv_ksx1001_pair_to_ucs4;
/* KS X 1001: the 7-bit code of each value U+0080..U+FFFF, the user-defined
 * rows included; 0 below U+0080. */
ICV_TABLES_VISIBLE extern const icv_table_64k icv_ksx1001_ucs4_to_code;

/* EUC-KR, CP949 and JOHAB: what the two bytes b0 b1 at a character's start
 * give, at the index a 16-bit load of them gives in the host's order
 * (b1 * 256 + b0 on a little-endian host): for b0 below 0x80 the single
 * byte b0 (0 for NUL); for a lead the UCS-4 value of b0 b1 when the two are
 * a character on their own; 0 where the reader's grammar decides (no
 * character, the start of an EUC-KR make-up sequence). */
ICV_TABLES_VISIBLE extern const icv_table_64k icv_euckr_pairs;
ICV_TABLES_VISIBLE extern const icv_table_64k icv_cp949_pairs;
ICV_TABLES_VISIBLE extern const icv_table_64k icv_johab_pairs;

/* CP949, JOHAB and EUC-KR: the two-byte code of each value below 0x10000,
 * its bytes in output order as a 16-bit number (lead * 256 + trail); ASCII
 * as its byte followed by 0; 0 for none (EUC-KR: the syllables it writes
 * as make-up sequences). */
ICV_TABLES_VISIBLE extern const icv_table_64k icv_cp949_codes;
ICV_TABLES_VISIBLE extern const icv_table_64k icv_johab_codes;
ICV_TABLES_VISIBLE extern const icv_table_64k icv_euckr_codes;
/* CP949: the code of each modern syllable. */
ICV_TABLES_VISIBLE extern const icv_syllable_table icv_cp949_syllable_codes;
/* CP949: the syllable of each extension code, counting leads 0x81..0xC6
 * and, within a lead, the trails 0x41..0x5A, 0x61..0x7A, 0x81..0xFE
 * (0x81..0xA0 from lead 0xA1 on). */
ICV_TABLES_VISIBLE extern const icv_cp949_extension_table icv_cp949_extension;

#ifdef __cplusplus
}
#endif

#endif
