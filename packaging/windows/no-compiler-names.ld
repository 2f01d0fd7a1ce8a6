/* The compilers' names ("GCC: (GNU) ..."), which GCC puts into .rdata$zzz of each object on
   Windows, left out of the image, as the Linux build's strip removes its .comment. */
SECTIONS
{
  /DISCARD/ : { *(.rdata$zzz) }
}
INSERT BEFORE .text;
