/* The firmware's writable globals (see firmware_sections.h) as one range between two
   symbols, placed after the program's own data. */
SECTIONS
{
  .q4t.image : ALIGN(64)
  {
    __q4t_image_start = .;
    KEEP(*(.q4t.data))
    KEEP(*(.q4t.bss))
    __q4t_image_end = .;
  }
}
INSERT AFTER .data;
