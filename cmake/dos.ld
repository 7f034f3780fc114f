/* zelkorn.exe for MS-DOS: an MZ header of 32 bytes with no relocations, then the image that
 * DOS loads at offset 0x100 of the PSP's segment, with CS and SS at the PSP (0xFFF0 from the
 * load segment), IP 0x100 and SP 0xFFFE, and as many paragraphs after it as make up the
 * whole 64 KiB segment. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
	.header 0 : AT(0) {
		SHORT(0x5A4D)                    /* MZ */
		SHORT(_fsize % 512)              /* bytes in the last page */
		SHORT((_fsize + 511) / 512)      /* pages */
		SHORT(0)                         /* relocations */
		SHORT(2)                         /* header paragraphs */
		SHORT(_extra)                    /* paragraphs needed after the image */
		SHORT(_extra)                    /* and wanted */
		SHORT(0xFFF0)                    /* SS */
		SHORT(0xFFFE)                    /* SP */
		SHORT(0)                         /* checksum */
		SHORT(0x0100)                    /* IP */
		SHORT(0xFFF0)                    /* CS */
		SHORT(0x001C)                    /* relocation table */
		SHORT(0)                         /* overlay */
		LONG(0)
	}
	.text 0x100 : AT(32) {
		*(.text.start)
		*(.text .text.*)
	}
	.rodata : { *(.rodata .rodata.*) }
	.data : {
		*(.data .data.*)
		. = ALIGN(4);
		__init_array_start = .;
		KEEP(*(SORT(.init_array.*)))
		KEEP(*(.init_array .ctors))
		__init_array_end = .;
	}
	_img_end = .;
	.bss (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4);
		__bss_end = .;
	}
	__heap_start = .;
	__psp = 0;
	_fsize = 32 + _img_end - 0x100;
	_extra = (0x10000 - _img_end + 15) / 16;
	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) *(.debug*) }
	ASSERT(__bss_end < 0xFFFE - 8192, "zelkorn.exe: its code and data leave too little of its 64 KiB")
}
