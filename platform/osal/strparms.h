/* placeholder until the parameter-string stand-in lands */
