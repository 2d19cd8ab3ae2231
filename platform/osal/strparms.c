/* placeholder until the parameter-string stand-in lands */
typedef int strparms_placeholder;
