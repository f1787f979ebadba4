; Not a brick program: an x86 source keeps the type Vim gives .asm files.
section .text
global _start
_start: mov eax, 1
        int 0x80
