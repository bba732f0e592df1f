// wakepath's image: everything is S3ResumeLib; the entry installs the S3 resume PPI.
#include "S3Resume.h"
