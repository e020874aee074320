#pragma once

class TForm1;

// Deletes the mail on the selected row of the box on screen and shows its neighbour: the
// next older mail, or the oldest one left when the oldest was deleted. Local only: nothing
// is told to the mail page. Outside the two box views only the body is searched for a link.
void DeleteSelectedMail(TForm1& Form1);
