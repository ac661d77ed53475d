// Builds the precompiled headers that test programs of one kind share.
int main()
{
    return 0;
}
